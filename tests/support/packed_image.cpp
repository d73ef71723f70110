/*
 * Runs the packing tool and nm once in a temporary folder, and keeps the kernel, the image and its
 * symbols in memory. The result sits in a function-local static, so all callers share it and a
 * failure surfaces as an exception from image().
 */
#include "tests/support/packed_image.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// It compresses well, so it is far larger than its image. Its last cache line holds only one word.
std::string make_kernel()
{
    std::string kernel(0x28004, '\0');
    // The default seed is fixed, so every run packs the same kernel.
    std::minstd_rand random;
    for (size_t i = 0; i < kernel.size(); i += 0x100)
        kernel[i] = static_cast<char>(random());
    return kernel;
}

packed_image pack()
{
    std::string folder = std::filesystem::temp_directory_path() / "orvex-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        throw std::runtime_error("no temporary folder");

    packed_image packed{make_kernel(), {}, {}};
    std::ofstream(folder + "/kernel") << packed.kernel;
    const std::string command = "cd '" + folder + "' && '" PACK_TOOL "' kernel image --elf elf --uart "
        + std::to_string(test_uart) + " >/dev/null && arm-none-eabi-nm elf >symbols";
    // The outcome is only remembered here, so that the folder is removed before a failure throws.
    const bool done = std::system(command.c_str()) == 0;

    packed.file = (std::stringstream() << std::ifstream(folder + "/image").rdbuf()).str();
    std::ifstream listing(folder + "/symbols");
    for (std::string address, kind, name; listing >> address >> kind >> name;)
        packed.symbols[name] = std::stoul(address, nullptr, 16);
    std::filesystem::remove_all(folder);
    if (!done)
        throw std::runtime_error("packing failed");
    return packed;
}

} // namespace

const packed_image& image()
{
    static const packed_image packed = pack();
    return packed;
}
