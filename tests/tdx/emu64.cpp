/*
 * Loads an ELF image into a simulated guest, passes its TDCALL and CPUID instructions to the
 * test's hooks, counts port accesses, and runs one routine per call.
 */
#include "emu64.h"

emu64::emu64(const std::string &pm_elf, uint64_t load_address) : m(MEMORY), base(load_address)
{
    m.load_image(pm_elf, base);
    m.code_runs_at(base);
    m.stop_at(RETURN_ADDRESS);
    m.tdcall = [this](guest_regs &r) {
        tdcall_count++;
        if (on_tdcall)
            on_tdcall(r);
    };
    m.cpuid = [this](uint32_t leaf, uint32_t subleaf, uint32_t out[4]) {
        emu64_regs r = m.regs();
        r.rax = leaf, r.rcx = subleaf;
        r.rbx = r.rdx = 0;
        if (on_cpuid)
            on_cpuid(r);
        else
            r.rax = r.rcx = 0;
        out[0] = (uint32_t)r.rax, out[1] = (uint32_t)r.rbx, out[2] = (uint32_t)r.rcx, out[3] = (uint32_t)r.rdx;
    };
    m.port_in = [this](uint16_t, int) -> uint32_t {
        io_instructions++;
        return 0xffffffffu;
    };
    m.port_out = [this](uint16_t, uint32_t, int) { io_instructions++; };
}

bool emu64::call(uint64_t address, emu64_regs r)
{
    // The slot at 0xefff8 holds the return address, as a CALL instruction would leave it; the
    // routine's RET then reaches RETURN_ADDRESS, where the machine stops.
    r.rsp = STACK_TOP - 8;
    write(r.rsp, &RETURN_ADDRESS, 8);
    m.set_regs(r);
    m.blocks = 0;
    guest_stop stop = m.run(address, BLOCK_BUDGET);
    halted = stop == guest_stop::halt;
    over_budget = stop == guest_stop::budget;
    return stop == guest_stop::reached;
}
