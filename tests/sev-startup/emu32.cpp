#include "emu32.h"

#include "fakes/emu_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes/fake_cpu.h"
#include "fakes/fake_hypervisor.h"

namespace {

const auto check = emu_check;

// WRMSR, RDMSR, HLT and writes to CR0, by their code bytes.
void hook_code(uc_engine *uc, uint64_t address, uint32_t, void *user)
{
    emu32 *e = (emu32 *)user;
    if (++e->steps > emu32::STEP_BUDGET) {
        e->over_budget = true;
        uc_emu_stop(uc);
        return;
    }
    uint8_t b[3] = {};
    uc_mem_read(uc, address, b, sizeof(b));
    fake_cpu &cpu = the_fake_cpu();
    uint32_t eip = (uint32_t)address;
    if (b[0] == 0x0f && (b[1] == 0x30 || b[1] == 0x32)) {
        uint32_t ecx = e->reg(UC_X86_REG_ECX);
        if (b[1] == 0x30) {
            prim_wrmsr(ecx, (uint64_t)e->reg(UC_X86_REG_EDX) << 32 | e->reg(UC_X86_REG_EAX));
        } else {
            uint64_t v = prim_rdmsr(ecx);
            e->set_reg(UC_X86_REG_EAX, (uint32_t)v);
            e->set_reg(UC_X86_REG_EDX, (uint32_t)(v >> 32));
        }
        e->set_reg(UC_X86_REG_EIP, eip + 2);
    } else if (b[0] == 0xf4) {
        e->hlt_count++;
        e->ghcb_msr_at_hlt.push_back(cpu.msrs[GHCB_MSR]);
        if (e->hlt_count >= e->hlt_limit) {
            e->halted = true;
            uc_emu_stop(uc);
        } else {
            e->set_reg(UC_X86_REG_EIP, eip + 1); // woken up
        }
    } else if (b[0] == 0x0f && b[1] == 0x22 && (b[2] & 0xc0) == 0xc0 && ((b[2] >> 3) & 7) == 0) {
        static const int gpr[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                   UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
        uint32_t v = e->reg(gpr[b[2] & 7]);
        e->cr0_writes.push_back(v);
        e->paging = (v & 0x80000000u) != 0;
        e->set_reg(UC_X86_REG_EIP, eip + 3);
    }
}

// VMGEXIT and RDRAND stop as invalid instructions at their first byte.
bool hook_invalid(uc_engine *uc, void *user)
{
    emu32 *e = (emu32 *)user;
    uint32_t eip = e->reg(UC_X86_REG_EIP);
    uint8_t b[4] = {};
    uc_mem_read(uc, eip, b, sizeof(b));
    if (b[0] == 0xf3 && b[1] == 0x0f && b[2] == 0x01 && b[3] == 0xd9) {
        prim_vmgexit();
        e->set_reg(UC_X86_REG_EIP, eip + 4);
        e->resume = true;
        return true;
    }
    if (b[0] == 0x0f && b[1] == 0xc7 && (b[2] & 0xf8) == 0xf0) {
        static const int gpr[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                   UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
        unsigned long v = 0;
        bool ok = prim_rdrand(&v);
        e->set_reg(gpr[b[2] & 7], (uint32_t)v);
        uint32_t flags = e->reg(UC_X86_REG_EFLAGS);
        e->set_reg(UC_X86_REG_EFLAGS, ok ? (flags | 1) : (flags & ~1u));
        e->set_reg(UC_X86_REG_EIP, eip + 3);
        e->resume = true;
        return true;
    }
    return false;
}

int hook_cpuid(uc_engine *, void *user)
{
    emu32 *e = (emu32 *)user;
    e->cpuid_count++;
    cpuid_regs r = fake_hypervisor_cpuid(e->reg(UC_X86_REG_EAX), e->reg(UC_X86_REG_ECX));
    e->set_reg(UC_X86_REG_EAX, r.eax);
    e->set_reg(UC_X86_REG_EBX, r.ebx);
    e->set_reg(UC_X86_REG_ECX, r.ecx);
    e->set_reg(UC_X86_REG_EDX, r.edx);
    return 1;
}

void hook_read(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *user)
{
    emu32 *e = (emu32 *)user;
    if (e->paging && e->on_paged_read)
        e->on_paged_read((uint32_t)address, size);
}

} // namespace

emu32::emu32(const std::string &pm_elf, uint32_t load_address) : base(load_address)
{
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "open");
    check(uc_mem_map(uc, 0, MEMORY, UC_PROT_ALL), "map");
    symbols = emu_load_image(uc, pm_elf, base);

    // A flat 32-bit code segment at HEAD_CODE32_SELECTOR (0x08) and a data
    // segment at 0x18, as the 32-bit entry's own table has them.
    const uint32_t gdt = 0x3000;
    write32(gdt + 0x08, 0x0000ffff);
    write32(gdt + 0x0c, 0x00cf9a00);
    write32(gdt + 0x18, 0x0000ffff);
    write32(gdt + 0x1c, 0x00cf9200);
    uc_x86_mmr gdtr = {0, gdt, 0x2f, 0};
    check(uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr), "gdtr");
    uint32_t cr0 = 0x11;
    check(uc_reg_write(uc, UC_X86_REG_CR0, &cr0), "cr0");
    for (int r : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) {
        uint32_t sel = 0x18;
        check(uc_reg_write(uc, r, &sel), "data selector");
    }
    uint32_t cs = 0x08;
    check(uc_reg_write(uc, UC_X86_REG_CS, &cs), "code selector");
    write_bytes(RETURN_ADDRESS, {0xf4});

    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void *)hook_code, this, 1, 0), "code hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, (void *)hook_invalid, this, 1, 0), "invalid hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, (void *)hook_cpuid, this, 1, 0, UC_X86_INS_CPUID), "cpuid hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ, (void *)hook_read, this, 1, 0), "read hook");
}

emu32::~emu32() { uc_close(uc); }

uint32_t emu32::sym(const std::string &name) const
{
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        fprintf(stderr, "no symbol %s in the image\n", name.c_str());
        abort();
    }
    return base + (uint32_t)it->second;
}

uint32_t emu32::reg(int id) const
{
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}

void emu32::set_reg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

uint32_t emu32::read32(uint32_t a) const
{
    uint32_t v = 0;
    uc_mem_read(uc, a, &v, 4);
    return v;
}

void emu32::write32(uint32_t a, uint32_t v) { uc_mem_write(uc, a, &v, 4); }

void emu32::write_bytes(uint32_t a, const std::vector<uint8_t> &bytes) { uc_mem_write(uc, a, bytes.data(), bytes.size()); }

// Unicorn ends the run after an invalid-instruction hook even when the hook
// handled the instruction: start again behind it.
bool emu32::run(uint32_t address, uint32_t until)
{
    halted = false;
    over_budget = false;
    steps = 0;
    for (;;) {
        resume = false;
        uc_err err = uc_emu_start(uc, address, until, 0, 0);
        if (err != UC_ERR_OK) {
            fprintf(stderr, "unicorn stopped at %#x: %s\n", reg(UC_X86_REG_EIP), uc_strerror(err));
            return false;
        }
        address = reg(UC_X86_REG_EIP);
        if (!resume || halted || over_budget || address == until)
            break;
    }
    if (over_budget)
        fprintf(stderr, "still running after %u instructions at %#x\n", STEP_BUDGET, reg(UC_X86_REG_EIP));
    return !halted && !over_budget && reg(UC_X86_REG_EIP) == until;
}

bool emu32::call(uint32_t address, const std::vector<uint32_t> &args)
{
    uint32_t esp = STACK_TOP;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        esp -= 4;
        write32(esp, *it);
    }
    esp -= 4;
    write32(esp, RETURN_ADDRESS);
    set_reg(UC_X86_REG_ESP, esp);
    return run(address, RETURN_ADDRESS);
}
