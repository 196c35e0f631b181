// The image's own 64-bit routines called one at a time on the whole-guest
// machine of guest-sim/ (long mode, flat segments, no paging): pm.elf
// loaded at a run-time base, TDCALL handed to a test's handler with every
// general register, HLT ending the run, and I/O instructions counted (a TDX
// guest must never execute one); CPUID answered by the test.
#pragma once

#include "guest-sim/guest_machine.h"

#include <cstdint>
#include <functional>
#include <string>

using emu64_regs = guest_regs;

struct emu64 {
    static constexpr uint64_t MEMORY = 0x1000000;      // mapped from 0
    static constexpr uint64_t STACK_TOP = 0xf0000;
    static constexpr uint64_t RETURN_ADDRESS = 0x1000; // where a call returns to
    static constexpr uint64_t DATA = 0x2000;           // records a test places
    static constexpr uint64_t BLOCK_BUDGET = 200000;

    guest_machine m;
    uint64_t base;

    // Called at each TDCALL with the registers; what it leaves in them is
    // what the module handed back.
    std::function<void(emu64_regs &r)> on_tdcall;
    // CPUID: answered by the test (EAX/ECX in, EAX/EBX/ECX/EDX out); all
    // zero when unset.
    std::function<void(emu64_regs &r)> on_cpuid;
    unsigned tdcall_count = 0;
    unsigned io_instructions = 0;
    bool halted = false, over_budget = false;

    emu64(const std::string &pm_elf, uint64_t load_address);
    uint64_t sym(const std::string &name) const { return base + m.sym(name); }
    uint64_t reg(int id) const { return m.reg(id); }
    emu64_regs regs() const { return m.regs(); }
    void read(uint64_t a, void *out, size_t n) const { uc_mem_read(m.uc, a, out, n); }
    void write(uint64_t a, const void *in, size_t n) { uc_mem_write(m.uc, a, in, n); }
    // Calls the routine with the registers as given (RSP and the return
    // address set here); true when it returned.
    bool call(uint64_t address, emu64_regs r);
};
