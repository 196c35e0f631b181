#include "emu64.h"

#include "fakes/emu_image.h"

#include <cstdio>
#include <cstdlib>

namespace {

const auto check = emu_check;

const int REG_IDS[16] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX,
                         UC_X86_REG_RSI, UC_X86_REG_RDI, UC_X86_REG_RBP, UC_X86_REG_RSP,
                         UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                         UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};

// HLT ends the run; IN/OUT in any form are counted and skipped.
void hook_code(uc_engine *uc, uint64_t address, uint32_t size, void *user)
{
    emu64 *e = (emu64 *)user;
    if (++e->steps > emu64::STEP_BUDGET) {
        e->over_budget = true;
        uc_emu_stop(uc);
        return;
    }
    uint8_t b[2] = {};
    uc_mem_read(uc, address, b, sizeof(b));
    uint8_t op = b[0] == 0x66 ? b[1] : b[0];
    if (b[0] == 0xf4) {
        e->halted = true;
        uc_emu_stop(uc);
    } else if ((op >= 0xe4 && op <= 0xe7) || (op >= 0xec && op <= 0xef)) {
        e->io_instructions++;
        e->set_reg(UC_X86_REG_RIP, address + size);
    }
}

bool hook_invalid(uc_engine *uc, void *user)
{
    emu64 *e = (emu64 *)user;
    uint64_t rip = e->reg(UC_X86_REG_RIP);
    uint8_t b[4] = {};
    uc_mem_read(uc, rip, b, sizeof(b));
    if (b[0] == 0x66 && b[1] == 0x0f && b[2] == 0x01 && b[3] == 0xcc) {
        e->tdcall_count++;
        emu64_regs r = e->regs();
        if (e->on_tdcall)
            e->on_tdcall(r);
        e->set_regs(r);
        e->set_reg(UC_X86_REG_RIP, rip + 4);
        e->resume = true;
        return true;
    }
    return false;
}

int hook_cpuid(uc_engine *, void *user)
{
    emu64 *e = (emu64 *)user;
    emu64_regs r = e->regs();
    emu64_regs out = r;
    out.rax = out.rbx = out.rcx = out.rdx = 0;
    if (e->on_cpuid) {
        out = r;
        e->on_cpuid(out);
    }
    e->set_regs(out);
    return 1;
}

} // namespace

emu64::emu64(const std::string &pm_elf, uint64_t load_address) : base(load_address)
{
    check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), "open");
    check(uc_mem_map(uc, 0, MEMORY, UC_PROT_ALL), "map");
    symbols = emu_load_image(uc, pm_elf, base);
    uint8_t hlt = 0xf4;
    write(RETURN_ADDRESS, &hlt, 1);
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void *)hook_code, this, 1, 0), "code hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, (void *)hook_invalid, this, 1, 0), "invalid hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, (void *)hook_cpuid, this, 1, 0, UC_X86_INS_CPUID), "cpuid hook");
}

emu64::~emu64() { uc_close(uc); }

uint64_t emu64::sym(const std::string &name) const
{
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        fprintf(stderr, "no symbol %s in the image\n", name.c_str());
        abort();
    }
    return base + it->second;
}

uint64_t emu64::reg(int id) const
{
    uint64_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}

void emu64::set_reg(int id, uint64_t v) { uc_reg_write(uc, id, &v); }

emu64_regs emu64::regs() const
{
    emu64_regs r;
    uint64_t *f = &r.rax;
    for (int i = 0; i < 16; i++)
        f[i] = reg(REG_IDS[i]);
    return r;
}

void emu64::set_regs(const emu64_regs &r)
{
    const uint64_t *f = &r.rax;
    for (int i = 0; i < 16; i++)
        set_reg(REG_IDS[i], f[i]);
}

void emu64::read(uint64_t a, void *out, size_t n) const { uc_mem_read(uc, a, out, n); }
void emu64::write(uint64_t a, const void *in, size_t n) { uc_mem_write(uc, a, in, n); }

// Unicorn ends the run after an invalid-instruction hook even when the hook
// handled it: start again behind it.
bool emu64::call(uint64_t address, emu64_regs r)
{
    r.rsp = STACK_TOP - 8;
    write(r.rsp, &RETURN_ADDRESS, 8);
    set_regs(r);
    halted = over_budget = false;
    steps = 0;
    for (;;) {
        resume = false;
        uc_err err = uc_emu_start(uc, address, RETURN_ADDRESS, 0, 0);
        if (err != UC_ERR_OK) {
            fprintf(stderr, "unicorn stopped at %#lx: %s\n", (unsigned long)reg(UC_X86_REG_RIP), uc_strerror(err));
            return false;
        }
        address = reg(UC_X86_REG_RIP);
        if (!resume || halted || over_budget || address == RETURN_ADDRESS)
            break;
    }
    return !halted && !over_budget && reg(UC_X86_REG_RIP) == RETURN_ADDRESS;
}
