/*
 * Brings an emulated machine into 32-bit protected mode with paging off, then runs single routines
 * of the loaded image on it and reports whether they came back. The constructor first runs the
 * mode switch to its end, then loads the page-table registers, and only then connects CPUID, MSR
 * accesses, VMGEXIT, RDRAND and HLT to the fakes and to its own counters. After that, call()
 * builds a stack frame and hands over to run(), which sets the stop address and a fresh block
 * budget.
 */
#include "emu32.h"

#include "fakes/emu_image.h"
#include "fakes/fake_cpu.h"
#include "fakes/fake_hypervisor.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint64_t CR0_PG = 0x80000000u, EFER_MSR = 0xc0000080, EFER_LME = 0x100, CR4_PAE = 0x20;

void hook_read(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *user)
{
    emu32 *e = (emu32 *)user;
    if (e->on_paged_read && (e->m.reg(UC_X86_REG_CR0) & CR0_PG))
        e->on_paged_read((uint32_t)address, size);
}

} // namespace

emu32::emu32(const std::string &pm_elf, uint32_t load_address) : m(MEMORY), uc(m.uc), base(load_address)
{
    m.load_image(pm_elf, base);
    m.code_runs_at(base);
    // The CPUID a test places under its #VC frame: answered (and counted)
    // like the image's own.
    m.site_at(SCRATCH, guest_machine::site::cpuid);

    m.set_reg(UC_X86_REG_CR0, 0x11);
    m.set_reg(UC_X86_REG_RSP, STACK_TOP);
    uint64_t end = m.write_protected_mode_switch(GDT, SWITCH_CODE);
    m.stop_at(end);
    if (m.run(SWITCH_CODE, BLOCK_BUDGET) != guest_stop::reached) {
        fprintf(stderr, "no 32-bit protected mode: %s\n", m.failure.c_str());
        abort();
    }

    // The map the 32-bit entry builds before its C-bit check, the C-bit at
    // the machine's position, loaded with paging still off.
    m.write_identity_map(IDENTITY_MAP, guest_machine::CBIT);
    m.set_reg(UC_X86_REG_CR3, IDENTITY_MAP);
    m.set_reg(UC_X86_REG_CR4, CR4_PAE);
    // LME with paging still off only prepares long mode; it becomes active when a routine sets
    // CR0.PG.
    uc_x86_msr efer{(uint32_t)EFER_MSR, EFER_LME};
    emu_check(uc_reg_write(uc, UC_X86_REG_MSR, &efer), "efer");

    m.stop_at(RETURN_ADDRESS);
    m.cpuid = [this](uint32_t leaf, uint32_t subleaf, uint32_t out[4]) {
        cpuid_count++;
        cpuid_regs r = fake_hypervisor_cpuid(leaf, subleaf);
        out[0] = r.eax, out[1] = r.ebx, out[2] = r.ecx, out[3] = r.edx;
    };
    m.rdmsr = [](uint32_t msr, uint64_t *v) {
        *v = prim_rdmsr(msr);
        return true;
    };
    m.wrmsr = [](uint32_t msr, uint64_t v) {
        prim_wrmsr(msr, v);
        return true;
    };
    m.vmgexit = [] { prim_vmgexit(); };
    m.rdrand = [](uint64_t *v) {
        unsigned long value = 0;
        bool ok = prim_rdrand(&value);
        *v = value;
        return ok;
    };
    m.on_hlt = [this] {
        hlt_count++;
        ghcb_msr_at_hlt.push_back(the_fake_cpu().msrs[GHCB_MSR]);
        // False stops the run: with a limit of 3, two HLTs are woken up and the third ends it.
        return hlt_count < hlt_limit;
    };
    m.on_cr0_write = [this](uint64_t v) { cr0_writes.push_back((uint32_t)v); };
    uc_hook h;
    // A start above the end (1, 0) makes Unicorn hook all addresses. The hook and several
    // callbacks keep this pointer, so the object must stay where it was built.
    emu_check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ, (void *)hook_read, this, 1, 0), "read hook");
}

uint32_t emu32::read32(uint32_t a) const
{
    uint32_t v = 0;
    uc_mem_read(uc, a, &v, 4);
    return v;
}

bool emu32::run(uint32_t address, uint32_t until)
{
    m.stop_at(until);
    // The budget counts per run, not over the life of the machine.
    m.blocks = 0;
    guest_stop stop = m.run(address, BLOCK_BUDGET);
    if (stop == guest_stop::budget)
        fprintf(stderr, "still running after %lu blocks at %#x\n", (unsigned long)BLOCK_BUDGET,
                reg(UC_X86_REG_EIP));
    else if (stop == guest_stop::fault || stop == guest_stop::emulator)
        fprintf(stderr, "%s\n", m.failure.c_str());
    return stop == guest_stop::reached;
}

bool emu32::call(uint32_t address, const std::vector<uint32_t> &args)
{
    uint32_t esp = STACK_TOP;
    // Pushed last to first, as a C caller does. With two arguments they land at 0x7fff8 and
    // 0x7fffc, and the return address at 0x7fff4, where ESP points.
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        esp -= 4;
        write32(esp, *it);
    }
    esp -= 4;
    write32(esp, RETURN_ADDRESS);
    set_reg(UC_X86_REG_ESP, esp);
    return run(address, RETURN_ADDRESS);
}
