// The image's own 32-bit SEV routines called one at a time on the
// whole-guest machine of guest-sim/: pm.elf loaded at a run-time base, the
// machine taken into 32-bit protected mode without paging (flat segments
// 0x08 and 0x10), with CR3, PAE and LME already naming a 4 GiB identity map
// carrying the C-bit, so that a routine turning paging on reads through it.
// The processor and hypervisor are the fakes of fakes/: CPUID answered from
// the fake processor, RDMSR/WRMSR and VMGEXIT through its MSRs and the
// simulated hypervisor, RDRAND from its values. HLT can be woken up from.
#pragma once

#include "guest-sim/guest_machine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct emu32 {
    static constexpr uint32_t MEMORY = 0x400000;    // mapped from 0
    static constexpr uint32_t STACK_TOP = 0x80000;
    static constexpr uint32_t RETURN_ADDRESS = 0x1000; // where a call returns to
    static constexpr uint32_t SCRATCH = 0x2000;        // code a test places
    static constexpr uint32_t GDT = 0x3000, SWITCH_CODE = 0x4000, IDENTITY_MAP = 0x8000;
    // A run that executes more translation blocks than this is stuck (a
    // loop that should have been bounded) and counts as failed.
    static constexpr uint64_t BLOCK_BUDGET = 200000;

    guest_machine m;
    uc_engine *uc;
    uint32_t base; // run-time load address

    // HLT: counted; the run stops at the hlt_limit-th one (a wake-up
    // otherwise: execution goes on behind it). The GHCB MSR at each HLT.
    unsigned hlt_count = 0, hlt_limit = 1;
    std::vector<uint64_t> ghcb_msr_at_hlt;
    // CR0 writes of the image in order (they run).
    std::vector<uint32_t> cr0_writes;
    // Called on every read of memory while paging is on (address, size).
    std::function<void(uint32_t address, int size)> on_paged_read;
    unsigned cpuid_count = 0;

    emu32(const std::string &pm_elf, uint32_t load_address);
    uint32_t sym(const std::string &name) const { return base + (uint32_t)m.sym(name); }
    uint32_t reg(int id) const { return (uint32_t)m.reg(id); }
    void set_reg(int id, uint32_t v) { m.set_reg(id, v); }
    uint32_t read32(uint32_t a) const;
    void write32(uint32_t a, uint32_t v) { uc_mem_write(uc, a, &v, 4); }
    void write_bytes(uint32_t a, const std::vector<uint8_t> &bytes) { uc_mem_write(uc, a, bytes.data(), bytes.size()); }
    // Calls the routine at address with stack arguments; true when it
    // returned, false when the run stopped at a HLT. EAX etc. via reg().
    bool call(uint32_t address, const std::vector<uint32_t> &args = {});
    // Starts at address with ESP as the caller set it; runs until until.
    bool run(uint32_t address, uint32_t until);
};
