# One binary serves every processor, so all compiled code is plain ARMv4 in ARM state.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

foreach(language C CXX ASM)
    set(CMAKE_${language}_FLAGS_INIT "-march=armv4 -marm -mno-thumb-interwork -mfloat-abi=soft")
endforeach()
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
