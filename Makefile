# The front door. Each target installs the packages that it lacks, and leaves the building to CMake.
#
#   make run   [KERNEL=file] [BOOT=uefi] [CMDLINE=text] [INITRD=file] [TIME_LIMIT=seconds]
#   make image KERNEL=file OUT=file [UART=address] [ELF=file]
#   make test
#   make bench
#   make lint
#   make fuzz  [TIME_LIMIT=seconds]

BUILD = build
CMAKE_OPTIONS =

export ORVEX_BOARD_BUILD = $(BUILD)/board

# A variable as one word for the shell, whatever is in it; and the same as an option, if it is set.
word_of = '$(subst ','\'',$(value $1))'
option = $(if $(value $2),--$1=$(call word_of,$2))

# Silent unless they fail.
configure = cmake --preset $1 -B $(call word_of,BUILD)/$1 $(CMAKE_OPTIONS) >/dev/null
build = $(call configure,$1) && { said=$$(cmake --build $(call word_of,BUILD)/$1) || { echo "$$said"; false; }; }

ifneq ($(filter image,$(MAKECMDGOALS)),)
  ifeq ($(and $(value KERNEL),$(value OUT)),)
    $(error Say what to pack and where to: make image KERNEL=file OUT=file)
  endif
endif
ifneq ($(value KERNEL),)
  ifeq ($(shell test -f $(call word_of,KERNEL) && test -s $(call word_of,KERNEL) && echo there),)
    $(error The kernel $(value KERNEL) is missing or empty)
  endif
endif

.PHONY: run image test bench lint fuzz clean
.SILENT:
.NOTPARALLEL:
unexport KERNEL OUT ELF CMDLINE INITRD

run:
	tools/install-packages board run $(filter uefi,$(BOOT))
	$(call build,board)
	tools/run.py $(call option,kernel,KERNEL) $(call option,boot,BOOT) $(call option,cmdline,CMDLINE) \
		$(call option,initrd,INITRD) $(call option,seconds,TIME_LIMIT)

image:
	tools/install-packages board
	$(call build,board)
	tools/pack.py $(call option,uart,UART) $(call option,elf,ELF) -- $(call word_of,KERNEL) $(call word_of,OUT)

test:
	tools/install-packages board run uefi bench host test
	$(call build,board)
	$(call build,host)
	ctest --test-dir $(call word_of,BUILD)/host --parallel "$$(nproc)" --output-on-failure --no-tests=error

bench:
	tools/install-packages board run bench
	$(call build,board)
	tools/bench.py

lint:
	tools/install-packages board host lint
	$(call configure,host)
	tools/lint $(call word_of,BUILD)

fuzz:
	tools/install-packages board host fuzz
	$(call build,board)
	$(call build,fuzz)
	tools/fuzz.py $(call option,seconds,TIME_LIMIT) $(call word_of,BUILD)/fuzz

clean:
	rm -rf $(addprefix $(call word_of,BUILD)/,board host fuzz)
