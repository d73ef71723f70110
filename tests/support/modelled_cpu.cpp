/*
 * Steps ARM code through Unicorn with a hook on every instruction: ordinary ones execute there,
 * while CP15 accesses, hvc, semihosting calls and hypervisor-mode instructions are carried out
 * here and stepped over by writing pc. A hook on stores keeps two sets of cache lines, dirty and
 * stale, and step() checks them whenever execution enters another line. Cache maintenance through
 * the coprocessor takes lines out of those sets again, so the order in which the image cleans,
 * invalidates and switches caches decides whether a fetch passes.
 */
#include "tests/support/modelled_cpu.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <cstring>

namespace {

// The whole 32-bit space is backed, so a guest address is simply an offset into `memory`.
constexpr size_t address_space = 1ULL << 32;
// A loop longer than one instruction is not recognised as an end, so this count stops it.
constexpr size_t most_instructions = 50'000'000;
// call() uses it both as lr and as the top of the stack, which grows down from it.
constexpr uint32_t return_address = 0xe0000000;
constexpr uint32_t mode_bits = 0x1f;

// By opcode 1, CRn, CRm and opcode 2, from the processors' manuals.
const std::map<std::array<uint32_t, 4>, std::string> coprocessor_names{
    {{0, 0, 0, 0}, "midr"},
    {{0, 0, 0, 1}, "ctr"},
    {{0, 0, 0, 5}, "mpidr"},
    {{0, 0, 1, 1}, "id_pfr1"},
    {{0, 0, 1, 4}, "id_mmfr0"},
    {{0, 0, 1, 5}, "id_mmfr1"},
    {{0, 1, 0, 0}, "sctlr"},
    {{0, 2, 0, 0}, "ttbr0"}, // or, with a protection unit, the regions cacheable for data
    {{0, 2, 0, 1}, "i_cacheable"},
    {{0, 2, 0, 2}, "ttbcr"},
    {{0, 3, 0, 0}, "dacr"}, // or the bufferable regions
    {{0, 5, 0, 0}, "d_access"},
    {{0, 5, 0, 1}, "i_access"},
    {{0, 6, 7, 0}, "d_region7"},
    {{0, 6, 7, 1}, "i_region7"},
    {{0, 7, 0, 0}, "invalidate_unified"},
    {{0, 7, 5, 0}, "invalidate_i"},
    {{0, 7, 5, 4}, "isb"},
    {{0, 7, 5, 6}, "invalidate_predictor"},
    {{0, 7, 6, 0}, "invalidate_d"},
    {{0, 7, 7, 0}, "invalidate_both"},
    {{0, 7, 10, 4}, "dsb"},
    {{0, 7, 14, 0}, "clean_d"},
    {{0, 7, 14, 1}, "clean_line"},
    {{0, 7, 14, 2}, "clean_index"},
    {{0, 7, 14, 3}, "test_clean"},
    {{0, 7, 15, 0}, "clean_unified"},
    {{0, 8, 7, 0}, "invalidate_tlbs"},
    {{4, 0, 0, 0}, "vpidr"},
    {{4, 0, 0, 5}, "vmpidr"},
    {{4, 1, 0, 0}, "hsctlr"},
    {{4, 1, 1, 0}, "hcr"},
    {{4, 1, 1, 1}, "hdcr"},
    {{4, 1, 1, 2}, "hcptr"},
    {{4, 1, 1, 3}, "hstr"},
    {{4, 12, 0, 0}, "hvbar"},
    {{4, 12, 9, 5}, "icc_hsre"},
    {{4, 12, 11, 0}, "ich_hcr"},
};

// Both ends are included. Bits 31 to 28 give the mask (2 << 3) - 1 = 0xf, and for a whole word 2U
// << 31 wraps to 0, so that the mask is all ones.
uint32_t bits(uint32_t word, int high, int low)
{
    return word >> low & ((2U << (high - low)) - 1);
}

int register_id(int number)
{
    // Only r0 to r12 can be reached by counting up from UC_ARM_REG_R0.
    const int special[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    return number < 13 ? UC_ARM_REG_R0 + number : special[number - 13];
}

// The image puts no other condition on an instruction that we emulate.
bool condition_holds(uint32_t instruction, uint32_t cpsr)
{
    const uint32_t condition = bits(instruction, 31, 28);
    EXPECT_TRUE(condition <= 1 || condition >= 0xe);
    // Condition 0 is EQ and 1 is NE. With Z set, 0 differs from 1 and EQ holds, while NE equals it
    // and fails.
    return condition > 1 || condition != bits(cpsr, 30, 30);
}

uint32_t line_of(uint32_t address)
{
    // Negating the unsigned 32 gives 0xffffffe0, so 0x8047 becomes 0x8040. This needs a line size
    // that is a power of two.
    return address & -modelled_cpu::line_size;
}

} // namespace

std::string hex(uint32_t value)
{
    return (std::stringstream() << std::showbase << std::hex << value).str();
}

modelled_cpu::modelled_cpu(uint32_t load_address, uint32_t main_id)
    : cp15{{"midr", main_id}, {"ctr", 0x8443c003}, {"id_mmfr0", 5}, {"sctlr", 0}, {"hsctlr", 0}}
    , base(load_address)
    , memory(static_cast<uint8_t*>(
          mmap(nullptr, address_space, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)))
{
    // Unicorn works directly on this buffer, so read(), write() and read_word() share the guest's
    // memory without calling the engine.
    if (memory == MAP_FAILED || uc_open(UC_ARCH_ARM, UC_MODE_ARM, &engine) != UC_ERR_OK
        || uc_mem_map_ptr(engine, 0, address_space, UC_PROT_ALL, memory) != UC_ERR_OK)
        throw std::runtime_error("Unicorn would not start");

    const auto watch = [this](int kind, auto callback) {
        // The unary plus turns a lambda without captures into a plain function pointer, and `this`
        // travels as the user data. A range that begins at 1 and ends at 0 means every address.
        uc_hook hook = 0;
        uc_hook_add(engine, &hook, kind, reinterpret_cast<void*>(+callback), this, 1, 0);
    };
    watch(UC_HOOK_CODE, [](uc_engine*, uint64_t pc, uint32_t, modelled_cpu* cpu) { cpu->step(pc); });
    watch(UC_HOOK_MEM_READ,
        [](uc_engine*, uc_mem_type, uint64_t from, int, int64_t, modelled_cpu* cpu) { cpu->loads.push_back(from); });
    watch(UC_HOOK_MEM_WRITE,
        [](uc_engine*, uc_mem_type, uint64_t to, int, int64_t value, modelled_cpu* cpu) { cpu->store(to, value); });

    // Whatever follows a real image in RAM is not zero.
    write(base, image().file + std::string(at("memory_end") - at("file_end"), '\x5a'));
    set_cpsr(svc_mode);
}

modelled_cpu::~modelled_cpu()
{
    // The engine still refers to the buffer, so it must go first.
    uc_close(engine);
    munmap(memory, address_space);
}

uint32_t modelled_cpu::get(int number) const
{
    uint32_t value = 0;
    uc_reg_read(engine, register_id(number), &value);
    return value;
}

void modelled_cpu::set(int number, uint32_t value)
{
    uc_reg_write(engine, register_id(number), &value);
}

uint32_t modelled_cpu::cpsr() const
{
    uint32_t value = 0;
    uc_reg_read(engine, UC_ARM_REG_CPSR, &value);
    // Unicorn's mode field says system mode here, so the real one is put back for the caller.
    return in_hyp_mode ? (value & ~mode_bits) | hyp_mode : value;
}

void modelled_cpu::set_cpsr(uint32_t value)
{
    in_hyp_mode = (value & mode_bits) == hyp_mode;
    // 0x1a | 0x1f is 0x1f, so the or changes the mode field alone and keeps the flags.
    value |= in_hyp_mode ? system_mode : 0;
    uc_reg_write(engine, UC_ARM_REG_CPSR, &value);
}

std::string modelled_cpu::read(uint32_t from, uint32_t size) const
{
    return {memory + from, memory + from + size};
}

uint32_t modelled_cpu::read_word(uint32_t from) const
{
    uint32_t word = 0;
    memcpy(&word, memory + from, sizeof word);
    return word;
}

void modelled_cpu::write(uint32_t to, const std::string& bytes)
{
    memcpy(memory + to, bytes.data(), bytes.size());
}

uint32_t modelled_cpu::run(uint32_t from, uint32_t until)
{
    // step() does the stopping, since Unicorn itself is given only the end of the address space.
    stop_address = until;
    EXPECT_EQ(uc_emu_start(engine, from, UINT32_MAX, 0, most_instructions), UC_ERR_OK) << "at " << hex(last_pc);
    return last_pc;
}

std::optional<uint32_t> modelled_cpu::call(const std::string& routine, const std::vector<uint32_t>& arguments)
{
    // Arguments go into registers from r0 up, and none onto the stack.
    for (size_t i = 0; i < arguments.size(); ++i)
        set(static_cast<int>(i), arguments[i]);
    set(13, return_address);
    set(14, return_address);
    // Stopping anywhere else, in a branch to itself or when the instructions run out, gives
    // nothing.
    return run(address(routine), return_address) == return_address ? std::optional(get(0)) : std::nullopt;
}

void modelled_cpu::make_dirty(uint32_t start, uint32_t size)
{
    // Partly covered lines count whole: 0x20 bytes from 0x1010 mark 0x1000 and 0x1020.
    for (uint32_t line = line_of(start); line < start + size; line += line_size)
        dirty_lines.insert(line);
}

bool modelled_cpu::is_clean(uint32_t start, uint32_t size) const
{
    // The two bounds meet only if no dirty line starts between the line that holds `start` and the
    // end of the range.
    return dirty_lines.lower_bound(line_of(start)) == dirty_lines.lower_bound(start + size);
}

uint32_t modelled_cpu::control() const
{
    return cp15.at(in_hyp_mode ? "hsctlr" : "sctlr");
}

bool modelled_cpu::data_cache_is_on() const
{
    return bits(control(), 2, 2) != 0;
}

void modelled_cpu::store(uint32_t to, uint32_t value)
{
    if (to == test_uart) {
        serial_output += static_cast<char>(value);
        return;
    }
    // Bit 12 of the control register enables the instruction cache, as bit 2 does the data cache.
    // With only the former on, a store reaches memory at once but the line may still be stale for
    // fetches.
    const bool instruction_cache_is_on = bits(control(), 12, 12) != 0;
    written_lines.insert(line_of(to));
    if (data_cache_is_on())
        dirty_lines.insert(line_of(to));
    if (data_cache_is_on() || instruction_cache_is_on)
        stale_lines.insert(line_of(to));
}

void modelled_cpu::check_fetch(uint32_t pc)
{
    // Bit 0 enables the MMU. "ttbcr" is not among the constructor's entries, so the table is
    // consulted only once something has put it in `cp15`. Each entry maps 1 MB: for pc 0x80008000
    // it lies 0x800 * 4 = 0x2000 bytes into the table, and its bit 4 forbids execution.
    const bool uses_our_v7_table = !in_hyp_mode && bits(control(), 0, 0) != 0 && cp15.contains("ttbcr");
    const char* fault = nullptr;
    if (stale_lines.contains(line_of(pc)))
        fault = "has not reached the instruction stream";
    else if (!data_cache_is_on() && dirty_lines.contains(line_of(pc)))
        fault = "has not reached memory";
    else if (uses_our_v7_table && bits(read_word(cp15["ttbr0"] + (pc >> 20) * 4), 4, 4) != 0)
        fault = "is mapped execute-never";

    if (fault != nullptr) {
        ADD_FAILURE() << "the code at " << hex(pc) << " " << fault;
        uc_emu_stop(engine);
    }
}

void modelled_cpu::step(uint32_t pc)
{
    constexpr uint32_t branch_to_itself = 0xeafffffe;
    constexpr uint32_t sub_from_sp = 0xe24dd;
    constexpr uint32_t push = 0xe92d;

    // The hook runs before its instruction, so the effect of a push or a subtraction from sp shows
    // only one step later. This must therefore come before last_pc is replaced below.
    if (const uint32_t last = read_word(last_pc); bits(last, 31, 12) == sub_from_sp || bits(last, 31, 16) == push)
        lowest_sp = std::min(lowest_sp, get(13));
    // The exchange is in the first operand, so last_pc moves on at every step, even within a line.
    if (line_of(pc) != line_of(std::exchange(last_pc, pc)) && pc != return_address)
        check_fetch(pc);

    const uint32_t instruction = read_word(pc);
    // It reaches pc only if one of the models handled the instruction; hvc and eret replace it
    // with their own target.
    uint32_t next = pc + 4;
    if (pc == stop_address || instruction == branch_to_itself)
        uc_emu_stop(engine);
    else if (emulate(instruction, next) || emulate_hyp_mode(instruction, next))
        set(15, next);
}

// Returns whether the instruction was dealt with. A CP15 access whose condition fails counts as
// dealt with, so it is skipped without effect.
bool modelled_cpu::emulate(uint32_t instruction, uint32_t& next)
{
    constexpr uint32_t isb = 0xf57ff06f;
    constexpr uint32_t semihosting_call = 0xef123456;
    constexpr uint32_t hvc = 0xe1400070;

    if (instruction == isb) {
        operations += "isb_instruction ";
    } else if (instruction == semihosting_call) {
        operations += "semihosting=" + hex(get(0)) + " ";
        // The or takes user mode, 0x10, to 0x13 and leaves system mode, 0x1f, alone.
        set_cpsr(cpsr() | svc_mode);
    } else if (instruction == hvc) {
        operations += "hvc ";
        // The return address and the old mode must be saved before the lines below overwrite both.
        elr_hyp = next;
        spsr_hyp = cpsr();
        // The vector at 0x08 serves calls made within hyp mode, and 0x14 those from other modes.
        next = line_of(cp15.at("hvbar")) + (in_hyp_mode ? 0x08 : 0x14);
        set_cpsr((cpsr() & ~mode_bits) | hyp_mode);
    } else if ((instruction & 0x0f000f10) != 0x0e000f10) {
        return false; // Not MCR or MRC for CP15.
    } else if (condition_holds(instruction, cpsr())) {
        const uint32_t opcode1 = bits(instruction, 23, 21);
        EXPECT_TRUE(opcode1 == 4 ? in_hyp_mode : (cpsr() & mode_bits) != user_mode) << "undefined at " << hex(last_pc);
        // For example, 0xee010f10 gives {0, 1, 0, 0}, which is sctlr, with r0 as operand and bit
        // 20 clear for a write. A register that is not in the table makes at() throw.
        const std::string& name = coprocessor_names.at(
            {opcode1, bits(instruction, 19, 16), bits(instruction, 3, 0), bits(instruction, 7, 5)});
        const int operand = static_cast<int>(bits(instruction, 15, 12));
        if (bits(instruction, 20, 20) != 0)
            read_coprocessor(name, operand);
        else
            write_coprocessor(name, get(operand));
    }
    return true;
}

// Unicorn believes it is in system mode, which has no SPSR or ELR_hyp, so these instructions are
// answered from the fields kept here.
bool modelled_cpu::emulate_hyp_mode(uint32_t instruction, uint32_t& next)
{
    constexpr uint32_t mrs_cpsr = 0xe10f0000;
    constexpr uint32_t mrs_spsr = 0xe14f0000;
    constexpr uint32_t msr_spsr = 0xe16ff000;
    constexpr uint32_t msr_elr_hyp = 0xe12ef300;
    constexpr uint32_t eret = 0xe160006e;

    if (!in_hyp_mode)
        return false;
    const int source = static_cast<int>(bits(instruction, 3, 0));
    const int target = static_cast<int>(bits(instruction, 15, 12));
    // The masks here and below drop the register field, so any register matches.
    if ((instruction & ~0xf000) == mrs_cpsr) {
        set(target, cpsr());
    } else if ((instruction & ~0xf000) == mrs_spsr) {
        set(target, spsr_hyp);
    } else if ((instruction & ~0xf) == msr_spsr) {
        spsr_hyp = get(source);
    } else if ((instruction & ~0xf) == msr_elr_hyp) {
        elr_hyp = get(source);
    } else if (instruction == eret) {
        next = elr_hyp;
        set_cpsr(spsr_hyp);
    } else {
        return false;
    }
    return true;
}

// A register that nobody has set reads as 0 and gains an entry in `cp15`.
void modelled_cpu::read_coprocessor(const std::string& name, int target)
{
    if (name != "test_clean") {
        set(target, cp15[name]);
        return;
    }

    // It cleans a line at a time, and sets Z once there is none left.
    constexpr uint32_t z_flag = 1U << 30;
    operations += name + " ";
    set_cpsr(cpsr() & ~z_flag);
    // Two reads leave Z clear; the third empties the dirty lines, sets Z and starts the count
    // again.
    if (--test_cleans_left == 0) {
        test_cleans_left = 3;
        dirty_lines.clear();
        set_cpsr(cpsr() | z_flag);
    }
}

void modelled_cpu::write_coprocessor(const std::string& name, uint32_t value)
{
    // A zero is left out, so a barrier is logged as "dsb " but a value as "sctlr=0x5078 ".
    operations += name + (value != 0 ? "=" + hex(value) : "") + " ";
    if (!read_only.contains(name))
        cp15[name] = value;

    // Stale lines leave only through invalidate_i, and only if they are no longer dirty.
    // Invalidating before cleaning therefore leaves them stale.
    if (name == "clean_d")
        dirty_lines.clear();
    else if (name == "clean_line")
        dirty_lines.erase(line_of(value));
    else if (name == "invalidate_i")
        std::erase_if(stale_lines, [this](uint32_t line) { return !dirty_lines.contains(line); });
}
