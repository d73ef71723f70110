// Runs the real image an instruction at a time. Unicorn executes the ordinary ones. The system control coprocessor,
// hypervisor mode and the caches are modelled here, so the processor can be any that we like.
//
// The caches hold no data; they only know which lines have not reached memory or the instruction stream. Running such
// a line fails the test, and so does running one that the page table forbids.
#pragma once

#include "tests/support/packed_image.h"

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

struct uc_struct;

constexpr uint32_t user_mode = 0x10;
constexpr uint32_t svc_mode = 0x13;
constexpr uint32_t hyp_mode = 0x1a;
constexpr uint32_t system_mode = 0x1f;

constexpr uint32_t cortex_a15 = 0x412fc0f1;

std::string hex(uint32_t value);

class modelled_cpu {
public:
    static constexpr uint32_t line_size = 32;

    // With the image loaded at `load_address`.
    explicit modelled_cpu(uint32_t load_address, uint32_t main_id = cortex_a15);
    ~modelled_cpu();
    modelled_cpu(const modelled_cpu&) = delete;
    modelled_cpu& operator=(const modelled_cpu&) = delete;

    [[nodiscard]] uint32_t address(const std::string& symbol) const { return base + at(symbol); }

    [[nodiscard]] uint32_t get(int number) const;
    void set(int number, uint32_t value);
    [[nodiscard]] uint32_t cpsr() const;
    void set_cpsr(uint32_t value);
    [[nodiscard]] std::string read(uint32_t from, uint32_t size) const;
    [[nodiscard]] uint32_t read_word(uint32_t from) const;
    void write(uint32_t to, const std::string& bytes);

    // Runs until `until` or a branch to itself, and says where that was.
    uint32_t run(uint32_t from, uint32_t until);

    // Calls a routine with a stack of its own. Gives r0, or nothing if it never returns.
    std::optional<uint32_t> call(const std::string& routine, const std::vector<uint32_t>& arguments = {});

    void make_dirty(uint32_t start, uint32_t size);
    [[nodiscard]] bool is_clean(uint32_t start, uint32_t size) const;
    [[nodiscard]] bool data_cache_is_on() const;

    // By their names in the architecture, in lower case.
    std::map<std::string, uint32_t> cp15;
    std::set<std::string> read_only;

    // Every write to the coprocessor and every barrier and call, in order: "dsb sctlr=0x5078 isb_instruction ".
    std::string operations;
    std::string serial_output;
    std::vector<uint32_t> loads;
    std::set<uint32_t> written_lines;
    uint32_t lowest_sp = UINT32_MAX; // of compiled code

private:
    void step(uint32_t pc);
    void check_fetch(uint32_t pc);
    bool emulate(uint32_t instruction, uint32_t& next);
    bool emulate_hyp_mode(uint32_t instruction, uint32_t& next);
    void read_coprocessor(const std::string& name, int target);
    void write_coprocessor(const std::string& name, uint32_t value);
    void store(uint32_t to, uint32_t value);
    [[nodiscard]] uint32_t control() const;

    uint32_t base;
    uint8_t* memory;
    uc_struct* engine = nullptr;

    bool in_hyp_mode = false; // Unicorn is then in system mode, which has the same banked lr.
    uint32_t spsr_hyp = 0;
    uint32_t elr_hyp = 0;

    std::set<uint32_t> dirty_lines;
    std::set<uint32_t> stale_lines;
    int test_cleans_left = 3;

    uint32_t stop_address = 0;
    uint32_t last_pc = 0;
};
