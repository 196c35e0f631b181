#include "fake_hypervisor.h"

#include <cstring>

#include "fake_cpu.h"

namespace {

fake_hypervisor g_hv;

// The registers and call_pending of the SVSM call in progress.
svsm_call_regs *g_svsm_regs;
volatile uint8_t *g_svsm_pending;

uint64_t &ghcb_msr() { return the_fake_cpu().msrs[GHCB_MSR]; }

void run_svsm(bool through_ghcb)
{
    if (!g_svsm_regs)
        return; // a VMPL request outside an SVSM call: nothing to run
    fake_hypervisor::svsm_request r{};
    r.regs = *g_svsm_regs;
    r.through_ghcb = through_ghcb;
    if (g_hv.svsm_caa)
        std::memcpy(r.buffer_head, (const uint8_t *)(uintptr_t)g_hv.svsm_caa + 8, sizeof(r.buffer_head));
    g_hv.svsm_log.push_back(r);
    if (g_hv.svsm)
        g_hv.svsm(*g_svsm_regs, g_svsm_pending);
}

// The core validation call: num_entries entries after an 8-byte header at
// the physical address in RCX.
uint64_t serve_core_pvalidate(uint64_t list_pa)
{
    const uint8_t *list = (const uint8_t *)(uintptr_t)list_pa;
    uint16_t n;
    std::memcpy(&n, list, 2);
    for (uint16_t i = 0; i < n; i++) {
        uint64_t e;
        std::memcpy(&e, list + 8 + 8 * i, 8);
        bool validate = (e & SVSM_ENTRY_ACTION_VALIDATE) != 0;
        uint64_t pfn = e >> SVSM_ENTRY_PFN_SHIFT;
        bool &state = g_hv.validated[pfn];
        if (state == validate && !(e & SVSM_ENTRY_IGNORE_CF))
            return SVSM_FAKE_ERROR;
        state = validate;
    }
    return SVSM_SUCCESS;
}

void default_svsm(svsm_call_regs &regs, volatile uint8_t *call_pending)
{
    *call_pending = 0;
    if (g_hv.svsm_next_answer < g_hv.svsm_answers.size()) {
        regs.rax = g_hv.svsm_answers[g_hv.svsm_next_answer++];
        return;
    }
    regs.rax = regs.rax == SVSM_CORE_PVALIDATE ? serve_core_pvalidate(regs.rcx) : SVSM_FAKE_ERROR;
}

void install_defaults()
{
    g_hv.msr_responders[GHCB_PROTO_INFO_REQ] = [](uint64_t) {
        return (uint64_t)g_hv.version_highest << 48 | (uint64_t)g_hv.version_lowest << 32 | GHCB_PROTO_INFO_RESP;
    };
    g_hv.msr_responders[GHCB_PROTO_CPUID_REQ] = [](uint64_t req) {
        uint64_t reg = (req >> 30) & 3;
        cpuid_regs r = fake_hypervisor_cpuid((uint32_t)(req >> 32), 0);
        uint32_t v[4] = {r.eax, r.ebx, r.ecx, r.edx};
        return (uint64_t)v[reg] << 32 | reg << 30 | GHCB_PROTO_CPUID_RESP;
    };
    g_hv.msr_responders[GHCB_PROTO_REGISTER_REQ] = [](uint64_t req) {
        return (req & ~GHCB_MSR_CODE_MASK) | GHCB_PROTO_REGISTER_RESP;
    };
    g_hv.msr_responders[GHCB_PROTO_FEATURES_REQ] = [](uint64_t) {
        return g_hv.features << 12 | GHCB_PROTO_FEATURES_RESP;
    };
    g_hv.msr_responders[GHCB_PROTO_VMPL_REQ] = [](uint64_t) {
        run_svsm(false);
        return (uint64_t)GHCB_PROTO_VMPL_RESP;
    };
    g_hv.msr_responders[GHCB_PROTO_TERMINATE] = [](uint64_t req) { return req; };

    g_hv.ghcb_responders[GHCB_EXIT_CPUID] = [](ghcb *g) {
        cpuid_regs r = fake_hypervisor_cpuid((uint32_t)g->rax, (uint32_t)g->rcx);
        GHCB_SET(g, rax, r.eax);
        GHCB_SET(g, rbx, r.ebx);
        GHCB_SET(g, rcx, r.ecx);
        GHCB_SET(g, rdx, r.edx);
        g->sw_exit_info_1 = 0;
    };
    g_hv.ghcb_responders[GHCB_EXIT_SVSM] = [](ghcb *g) {
        run_svsm(true);
        g->sw_exit_info_1 = 0;
    };
    g_hv.svsm = default_svsm;
}

} // namespace

fake_hypervisor &the_fake_hypervisor() { return g_hv; }

void fake_hypervisor_reset()
{
    fake_cpu_reset();
    g_hv = fake_hypervisor{};
    g_svsm_regs = nullptr;
    g_svsm_pending = nullptr;
    install_defaults();
}

fake_termination_request fake_termination()
{
    uint64_t v = ghcb_msr();
    if ((v & GHCB_MSR_CODE_MASK) != GHCB_PROTO_TERMINATE)
        return {false, 0, 0};
    return {true, (unsigned)((v >> 12) & 0xf), (unsigned)((v >> 16) & 0xff)};
}

cpuid_regs fake_hypervisor_cpuid(uint32_t leaf, uint32_t subleaf)
{
    fake_cpu &cpu = the_fake_cpu();
    auto it = cpu.cpuid.find({leaf, subleaf});
    if (it != cpu.cpuid.end())
        return it->second;
    auto any = cpu.cpuid_any_subleaf.find(leaf);
    return any != cpu.cpuid_any_subleaf.end() ? any->second : cpuid_regs{0, 0, 0, 0};
}

extern "C" {

void prim_vmgexit(void)
{
    uint64_t v = ghcb_msr();
    g_hv.exits.push_back(v);
    uint32_t code = (uint32_t)(v & GHCB_MSR_CODE_MASK);
    if (code != 0) {
        auto it = g_hv.msr_responders.find(code);
        if (it != g_hv.msr_responders.end())
            ghcb_msr() = it->second(v);
        return;
    }
    ghcb *g = (ghcb *)(uintptr_t)v;
    if (!g)
        return;
    auto it = g_hv.ghcb_responders.find(g->sw_exit_code);
    if (it != g_hv.ghcb_responders.end())
        it->second(g);
    else
        g->sw_exit_info_1 = 2;
}

u32 prim_rmpadjust(u64 vaddr, u64 page_size, u64 attributes)
{
    g_hv.rmpadjust_log.push_back({vaddr, page_size, attributes});
    // Only VMPL0 may change the permissions of a lower VMPL.
    return g_hv.running_vmpl == 0 ? 0 : 6;
}

pvalidate_result prim_pvalidate(u64 vaddr, u64 page_size, u64 validate)
{
    g_hv.pvalidate_log.push_back({vaddr, page_size, validate});
    if (g_hv.running_vmpl != 0)
        return {6, false};
    bool &state = g_hv.validated[vaddr >> 12];
    if (state == (validate != 0))
        return {0, true};
    state = validate != 0;
    return {0, false};
}

u64 prim_xgetbv(u32 index)
{
    g_hv.xgetbv_log.push_back(index);
    return index == 0 ? g_hv.xcr0 : 0;
}

void prim_tdcall(tdcall_regs *regs)
{
    if (g_hv.tdcall)
        g_hv.tdcall(*regs);
}

u8 prim_svsm_call(svsm_call_regs *regs, volatile u8 *call_pending)
{
    *call_pending = 1;
    g_svsm_regs = regs;
    g_svsm_pending = call_pending;
    prim_vmgexit();
    g_svsm_regs = nullptr;
    g_svsm_pending = nullptr;
    u8 old = *call_pending;
    *call_pending = 0;
    return old;
}

void prim_halt_on_stack(u64 sp)
{
    g_hv.halt_stacks.push_back(sp);
    for (;;)
        prim_hlt();
}
}
