// The image's own 32-bit machine code run under the Unicorn emulator: the
// protected-mode part (pm.elf) is loaded at a run-time base, and the
// instructions Unicorn does not model are emulated here against the fake
// processor and the simulated hypervisor: WRMSR/RDMSR (hooked by their code
// bytes), VMGEXIT, RDRAND and HLT; CPUID is answered from the fake
// processor; CR0 writes are recorded instead of executed (Unicorn does not
// walk the guest's page tables), so a test models what a read through the
// new map sees with on_paged_read.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct emu32 {
    static constexpr uint32_t MEMORY = 0x400000;    // mapped from 0
    static constexpr uint32_t STACK_TOP = 0x80000;
    static constexpr uint32_t RETURN_ADDRESS = 0x1000; // a HLT, never reached
    static constexpr uint32_t SCRATCH = 0x2000;        // code a test places

    uint32_t base;                                  // run-time load address
    uc_engine *uc = nullptr;
    std::map<std::string, uint64_t> symbols;

    // HLT: counted; the run stops at the hlt_limit-th one (a wake-up
    // otherwise: execution goes on behind it). The GHCB MSR at each HLT.
    unsigned hlt_count = 0, hlt_limit = 1;
    std::vector<uint64_t> ghcb_msr_at_hlt;
    bool halted = false;
    bool resume = false; // an emulated instruction ended the run: go on
    // A run that executes more instructions than this is stuck (a loop that
    // should have been bounded) and counts as failed.
    static constexpr unsigned STEP_BUDGET = 1000000;
    unsigned steps = 0;
    bool over_budget = false;
    // CR0 writes in order; paging counts as on after a write with PG set.
    std::vector<uint32_t> cr0_writes;
    bool paging = false;
    // Called on every read of memory while paging is on (address, size).
    std::function<void(uint32_t address, int size)> on_paged_read;
    unsigned cpuid_count = 0;

    emu32(const std::string &pm_elf, uint32_t load_address);
    ~emu32();
    uint32_t sym(const std::string &name) const; // run-time address
    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t v);
    uint32_t read32(uint32_t a) const;
    void write32(uint32_t a, uint32_t v);
    void write_bytes(uint32_t a, const std::vector<uint8_t> &bytes);
    // Calls the routine at address with stack arguments; true when it
    // returned, false when the run stopped at a HLT. EAX etc. via reg().
    bool call(uint32_t address, const std::vector<uint32_t> &args = {});
    // Starts at address with ESP as the caller set it; runs until until.
    bool run(uint32_t address, uint32_t until);
};
