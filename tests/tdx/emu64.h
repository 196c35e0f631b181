// The image's own 64-bit machine code run under the Unicorn emulator, in
// long mode with flat segments: pm.elf loaded at a run-time base, TDCALL
// (an invalid instruction to Unicorn) handed to a test's handler with every
// general register, HLT ending the run, and I/O instructions counted (a TDX
// guest must never execute one); CPUID answered by the test.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct emu64_regs {
    uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15;
};

struct emu64 {
    static constexpr uint64_t MEMORY = 0x1000000;      // mapped from 0
    static constexpr uint64_t STACK_TOP = 0xf0000;
    static constexpr uint64_t RETURN_ADDRESS = 0x1000; // a HLT, never reached
    static constexpr uint64_t DATA = 0x2000;           // records a test places
    static constexpr unsigned STEP_BUDGET = 1000000;

    uint64_t base;
    uc_engine *uc = nullptr;
    std::map<std::string, uint64_t> symbols;

    // Called at each TDCALL with the registers; what it leaves in them is
    // what the module handed back.
    std::function<void(emu64_regs &r)> on_tdcall;
    // CPUID: answered by the test (EAX/ECX in, EAX/EBX/ECX/EDX out); all
    // zero when unset.
    std::function<void(emu64_regs &r)> on_cpuid;
    unsigned tdcall_count = 0;
    unsigned io_instructions = 0;
    bool halted = false, resume = false, over_budget = false;
    unsigned steps = 0;

    emu64(const std::string &pm_elf, uint64_t load_address);
    ~emu64();
    uint64_t sym(const std::string &name) const;
    uint64_t reg(int id) const;
    void set_reg(int id, uint64_t v);
    emu64_regs regs() const;
    void set_regs(const emu64_regs &r);
    void read(uint64_t a, void *out, size_t n) const;
    void write(uint64_t a, const void *in, size_t n);
    // Calls the routine with the registers as given (RSP and the return
    // address set here); true when it returned.
    bool call(uint64_t address, emu64_regs r);
};
