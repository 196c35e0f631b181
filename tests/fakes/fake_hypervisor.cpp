/*
 * Plays the hypervisor behind VMGEXIT, together with the SVSM and the page ownership state that
 * PVALIDATE works on. An exit enters fake_hypervisor_exit, which reads the GHCB MSR and picks a
 * responder by protocol code or by the GHCB page's exit code; the answer goes back into the MSR,
 * the page or the SVSM registers. Page-state changes and validation, whichever way they arrive,
 * meet in rmp_change_state and rmp_validate, so the routes share one state. The MSR itself lives
 * in the fake processor, where the guest's own MSR primitives reach it.
 */
#include "fake_hypervisor.h"

#include <algorithm>
#include <cstring>

#include "fake_cpu.h"

namespace {

fake_hypervisor g_hv;

// The registers and call_pending of the SVSM call in progress.
svsm_call_regs *g_svsm_regs;
volatile uint8_t *g_svsm_pending;

// A reference into the fake processor's MSR map, created as 0 on first use. Replies stored through
// it are visible to prim_rdmsr but bypass prim_wrmsr, so they reach neither its log nor its hook.
uint64_t &ghcb_msr() { return the_fake_cpu().msrs[GHCB_MSR]; }

uint8_t *guest(uint64_t pa)
{
    return g_hv.guest_memory ? g_hv.guest_memory(pa) : (uint8_t *)(uintptr_t)pa;
}

void run_svsm(bool through_ghcb)
{
    if (!g_svsm_regs)
        return; // a VMPL request outside an SVSM call: nothing to run
    // Copied before the responder runs, because the responder overwrites the live registers with
    // its answer.
    fake_hypervisor::svsm_request r{};
    r.regs = *g_svsm_regs;
    r.through_ghcb = through_ghcb;
    if (g_hv.svsm_caa)
        std::memcpy(r.buffer_head, guest(g_hv.svsm_caa) + 8, sizeof(r.buffer_head));
    g_hv.svsm_log.push_back(r);
    if (g_hv.svsm)
        g_hv.svsm(*g_svsm_regs, g_svsm_pending);
}

constexpr uint64_t kPagesPer2M = 512;

// One page-state change in the RMP: the new owner, validation cleared.
void rmp_change_state(uint64_t pfn, bool two_mib, uint64_t operation, bool through_ghcb)
{
    g_hv.psc_log.push_back({pfn, two_mib, operation, through_ghcb});
    uint64_t pages = two_mib ? kPagesPer2M : 1;
    for (uint64_t p = pfn; p < pfn + pages; p++) {
        // Operation 2 shares the page; any other value makes it private.
        if (operation == 2)
            g_hv.shared.insert(p);
        else
            g_hv.shared.erase(p);
        g_hv.validated[p] = false;
    }
    // Frame 0x234 belongs to region 0x200. A 4 KiB change anywhere in a region drops its 2 MiB
    // entry, so a later 2 MiB validation there returns 6. A refused region still has its pages
    // changed, but gains no 2 MiB entry.
    uint64_t region = pfn & ~(kPagesPer2M - 1);
    if (two_mib && !g_hv.rmp_refuse_2m.count(region))
        g_hv.rmp_2m.insert(region);
    else if (!two_mib)
        g_hv.rmp_2m.erase(region);
}

// Validation of one page or one 2 MiB page: 0, 1 (a shared page) or 6 (no
// 2 MiB RMP entry); *unchanged tells whether every page already had the
// state asked for.
uint32_t rmp_validate(uint64_t pfn, bool two_mib, bool validate, bool *unchanged)
{
    if (two_mib && ((pfn & (kPagesPer2M - 1)) || !g_hv.rmp_2m.count(pfn)))
        return 6;
    uint64_t pages = two_mib ? kPagesPer2M : 1;
    // A separate pass before any state is written: one shared page among the 512 fails the request
    // with nothing changed.
    for (uint64_t p = pfn; p < pfn + pages; p++) {
        if (g_hv.shared.count(p))
            return 1;
    }
    *unchanged = true;
    for (uint64_t p = pfn; p < pfn + pages; p++) {
        // A page not seen before starts as not validated, so rescinding its validation counts as
        // unchanged.
        bool &state = g_hv.validated[p];
        if (state != validate)
            *unchanged = false;
        state = validate;
    }
    return 0;
}

// The core validation call: num_entries entries after an 8-byte header at
// the physical address in RCX, from cur_index on. A 2 MiB entry without a
// 2 MiB RMP entry stops the call with a size mismatch, cur_index naming it.
uint64_t serve_core_pvalidate(uint64_t list_pa)
{
    uint8_t *list = guest(list_pa);
    uint16_t n, cur;
    std::memcpy(&n, list, 2);
    std::memcpy(&cur, list + 2, 2);
    for (uint16_t i = cur; i < n; i++) {
        // The limit counts from this call's starting index. With n = 5, cur = 0 and a limit of 2,
        // entries 0 and 1 are served and cur_index becomes 2, where the next call resumes.
        if (g_hv.svsm_entries_per_call && (unsigned)(i - cur) >= g_hv.svsm_entries_per_call) {
            std::memcpy(list + 2, &i, 2);
            return SVSM_ERR_INCOMPLETE;
        }
        uint64_t e;
        std::memcpy(&e, list + 8 + 8 * i, 8);
        bool validate = (e & SVSM_ENTRY_ACTION_VALIDATE) != 0;
        bool two_mib = (e & SVSM_ENTRY_PAGE_SIZE_MASK) == 1;
        bool unchanged = false;
        uint32_t rc = rmp_validate(e >> SVSM_ENTRY_PFN_SHIFT, two_mib, validate, &unchanged);
        if (rc == 6) {
            std::memcpy(list + 2, &i, 2);
            return SVSM_FAKE_SIZE_MISMATCH;
        }
        // An entry that changes nothing is an error unless it carries the ignore flag. Entries
        // before it stay applied, and cur_index names the one that failed.
        if (rc != 0 || (unchanged && !(e & SVSM_ENTRY_IGNORE_CF))) {
            std::memcpy(list + 2, &i, 2);
            return SVSM_FAKE_ERROR;
        }
    }
    std::memcpy(list + 2, &n, 2);
    return SVSM_SUCCESS;
}

uint32_t device_in(uint16_t port, int size)
{
    if (g_hv.port_in)
        return g_hv.port_in(port, size);
    return size == 1 ? 0xffu : size == 2 ? 0xffffu : 0xffffffffu;
}

void device_out(uint16_t port, uint32_t value, int size)
{
    if (g_hv.port_out)
        g_hv.port_out(port, value, size);
}

// Port I/O as the IOIO exit information describes it: one value in RAX, or
// count elements in the buffer that sw_scratch names.
void serve_ioio(ghcb *g)
{
    // For example, 0x03f80011 is a one-byte read of port 0x3f8: the port is in bits 31:16, the
    // size in bytes in bits 6:4, and bit 0 marks input. Bit 2 selects the string form; without it
    // count is only logged.
    uint64_t info = g->sw_exit_info_1;
    uint64_t count = g->sw_exit_info_2;
    g_hv.ioio_log.push_back({info, count});
    uint16_t port = (uint16_t)(info >> 16);
    int size = (int)((info >> 4) & 7);
    bool input = info & 1;
    uint64_t mask = size == 4 ? 0xffffffffull : (1ull << (8 * size)) - 1;
    if (info & 4) {
        uint8_t *buf = guest(g->sw_scratch);
        for (uint64_t i = 0; i < count; i++) {
            uint32_t v = 0;
            if (input) {
                v = device_in(port, size);
                std::memcpy(buf + i * size, &v, size);
            } else {
                std::memcpy(&v, buf + i * size, size);
                device_out(port, v, size);
            }
        }
    } else if (input) {
        GHCB_SET(g, rax, device_in(port, size) & mask);
    } else {
        device_out(port, (uint32_t)(g->rax & mask), size);
    }
    g->sw_exit_info_1 = 0;
}

void default_svsm(svsm_call_regs &regs, volatile uint8_t *call_pending)
{
    *call_pending = 0;
    // A scripted answer replaces the service altogether, so the page state stays as it was even
    // for a validation call.
    if (g_hv.svsm_next_answer < g_hv.svsm_answers.size()) {
        regs.rax = g_hv.svsm_answers[g_hv.svsm_next_answer++];
        return;
    }
    regs.rax = regs.rax == SVSM_CORE_PVALIDATE ? serve_core_pvalidate(regs.rcx) : SVSM_FAKE_ERROR;
}

// The responders capture nothing and read g_hv when they run, so a test may change versions,
// features or limits after the reset.
void install_defaults()
{
    g_hv.msr_responders[msr_proto::INFO_REQ] = [](uint64_t) {
        // Versions 2 and 1 give 0x0002000100000001.
        return (uint64_t)g_hv.version_highest << 48 | (uint64_t)g_hv.version_lowest << 32 | msr_proto::INFO_RESP;
    };
    g_hv.msr_responders[msr_proto::CPUID_REQ] = [](uint64_t req) {
        // Each request fetches one register: bits 63:32 hold the leaf and bits 31:30 choose EAX,
        // EBX, ECX or EDX. The request has no room for a subleaf, so 0 is used.
        uint64_t reg = (req >> 30) & 3;
        cpuid_regs r = fake_hypervisor_cpuid((uint32_t)(req >> 32), 0);
        uint32_t v[4] = {r.eax, r.ebx, r.ecx, r.edx};
        return (uint64_t)v[reg] << 32 | reg << 30 | msr_proto::CPUID_RESP;
    };
    g_hv.msr_responders[msr_proto::REGISTER_REQ] = [](uint64_t req) {
        return (req & ~msr_proto::CODE_MASK) | msr_proto::REGISTER_RESP;
    };
    g_hv.msr_responders[msr_proto::FEATURES_REQ] = [](uint64_t) {
        // The default features, 0x21, give 0x21081.
        return g_hv.features << 12 | msr_proto::FEATURES_RESP;
    };
    g_hv.msr_responders[msr_proto::VMPL_REQ] = [](uint64_t) {
        run_svsm(false);
        return (uint64_t)msr_proto::VMPL_RESP;
    };
    g_hv.msr_responders[msr_proto::TERMINATE] = [](uint64_t req) { return req; };
    g_hv.msr_responders[msr_proto::PSC_REQ] = [](uint64_t req) {
        // 0x0020000000123014 asks for frame 0x123 to become shared: operation 2 sits in bits
        // 55:52. This route handles single 4 KiB pages.
        rmp_change_state((req & 0x000ffffffffff000ull) >> 12, false, (req >> 52) & 0xf, false);
        return (uint64_t)msr_proto::PSC_RESP;
    };

    g_hv.ghcb_responders[GHCB_EXIT_CPUID] = [](ghcb *g) {
        cpuid_regs r = fake_hypervisor_cpuid((uint32_t)g->rax, (uint32_t)g->rcx);
        GHCB_SET(g, rax, r.eax);
        GHCB_SET(g, rbx, r.ebx);
        GHCB_SET(g, rcx, r.ecx);
        GHCB_SET(g, rdx, r.edx);
        g->sw_exit_info_1 = 0;
    };
    g_hv.ghcb_responders[GHCB_EXIT_PSC] = [](ghcb *g) {
        fake_psc_process(g, g_hv.psc_entries_per_call);
        g->sw_exit_info_1 = 0;
    };
    g_hv.ghcb_responders[GHCB_EXIT_IOIO] = serve_ioio;
    g_hv.ghcb_responders[GHCB_EXIT_RDTSC] = [](ghcb *g) {
        GHCB_SET(g, rax, g_hv.tsc & 0xffffffffull);
        GHCB_SET(g, rdx, g_hv.tsc >> 32);
        g->sw_exit_info_1 = 0;
    };
    g_hv.ghcb_responders[GHCB_EXIT_RDTSCP] = [](ghcb *g) {
        GHCB_SET(g, rax, g_hv.tsc & 0xffffffffull);
        GHCB_SET(g, rdx, g_hv.tsc >> 32);
        GHCB_SET(g, rcx, g_hv.tsc_aux);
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
    // Must follow the assignment to g_hv, which empties both responder tables.
    install_defaults();
}

void fake_psc_process(ghcb *g, unsigned max_entries)
{
    uint8_t *desc = guest(g->sw_scratch);
    uint16_t cur, end;
    std::memcpy(&cur, desc, 2);
    std::memcpy(&end, desc + 2, 2);
    uint64_t e = 0;
    if (cur <= end && cur < 64)
        std::memcpy(&e, desc + 8 + 8 * cur, 8);
    g_hv.psc_calls.push_back({cur, end, (uint16_t)(e & 0xfff)});
    unsigned done = 0;
    // end is inclusive, so cur = 0 and end = 0 describe one entry. Entries from index 64 on are
    // never touched, whatever end says.
    while (cur <= end && cur < 64 && (max_entries == 0 || done < max_entries)) {
        std::memcpy(&e, desc + 8 + 8 * cur, 8);
        uint64_t pfn = (e & 0x000ffffffffff000ull) >> 12, operation = (e >> 52) & 0xf;
        bool two_mib = (e >> 56) & 1;
        if (two_mib && g_hv.psc_pages_per_call) {
            uint64_t page = e & 0xfff;
            // With psc_pages_per_call = 200, a 2 MiB entry takes three calls, reaching pages 200,
            // 400 and 512. Only the last moves on to the next entry. The pages change as 4 KiB
            // ones, so the region ends without a 2 MiB RMP entry.
            uint64_t last = std::min<uint64_t>(kPagesPer2M, page + g_hv.psc_pages_per_call);
            for (; page < last; page++)
                rmp_change_state(pfn + page, false, operation, true);
            if (page < kPagesPer2M) {
                e = (e & ~0xfffull) | page;
                std::memcpy(desc + 8 + 8 * cur, &e, 8);
                break;
            }
        } else {
            rmp_change_state(pfn, two_mib, operation, true);
        }
        cur++;
        done++;
    }
    // Unfinished work is not reported as an error: the guest must compare cur_entry with
    // end_entry, and cur_entry is end_entry + 1 once a full descriptor is done.
    std::memcpy(desc, &cur, 2);
    g->sw_exit_info_2 = 0;
}

fake_termination_request fake_termination()
{
    uint64_t v = ghcb_msr();
    if ((v & msr_proto::CODE_MASK) != msr_proto::TERMINATE)
        return {false, 0, 0};
    // 0x21100 decodes to set 1, reason 2.
    return {true, (unsigned)((v >> 12) & 0xf), (unsigned)((v >> 16) & 0xff)};
}

cpuid_regs fake_hypervisor_cpuid(uint32_t leaf, uint32_t subleaf)
{
    // Reads the tables directly, without on_cpuid or the cpuid_calls count, so this answer can
    // differ from what prim_cpuid gives.
    fake_cpu &cpu = the_fake_cpu();
    auto it = cpu.cpuid.find({leaf, subleaf});
    if (it != cpu.cpuid.end())
        return it->second;
    auto any = cpu.cpuid_any_subleaf.find(leaf);
    return any != cpu.cpuid_any_subleaf.end() ? any->second : cpuid_regs{0, 0, 0, 0};
}

void fake_hypervisor_exit(svsm_call_regs *regs, volatile uint8_t *call_pending)
{
    uint64_t v = ghcb_msr();
    g_hv.exits.push_back(v);
    // Kept for run_svsm, which the responders reach without these arguments. A plain VMGEXIT
    // stores null here, and run_svsm then does nothing.
    g_svsm_regs = regs;
    g_svsm_pending = call_pending;
    uint32_t code = (uint32_t)(v & msr_proto::CODE_MASK);
    if (code != 0) {
        auto it = g_hv.msr_responders.find(code);
        if (it != g_hv.msr_responders.end())
            ghcb_msr() = it->second(v);
        // Without a responder the MSR still holds the guest's own request, so no response code
        // appears.
        return;
    }
    ghcb *g = v ? (ghcb *)guest(v) : nullptr;
    if (!g)
        return;
    auto it = g_hv.ghcb_responders.find(g->sw_exit_code);
    if (it != g_hv.ghcb_responders.end())
        it->second(g);
    else
        g->sw_exit_info_1 = 2;
}

extern "C" {

void prim_vmgexit(void) { fake_hypervisor_exit(nullptr, nullptr); }

u32 prim_rmpadjust(u64 vaddr, u64 page_size, u64 attributes)
{
    g_hv.rmpadjust_log.push_back({vaddr, page_size, attributes});
    // Only VMPL0 may change the permissions of a lower VMPL.
    return g_hv.running_vmpl == 0 ? 0 : 6;
}

pvalidate_result prim_pvalidate(u64 vaddr, u64 page_size, u64 validate)
{
    g_hv.pvalidate_log.push_back({vaddr, page_size, validate});
    // Below VMPL0 the page state stays untouched, and validation has to go through the SVSM call.
    if (g_hv.running_vmpl != 0)
        return {6, false};
    bool unchanged = false;
    // The virtual address serves directly as the frame number, so the model assumes an identity
    // mapping.
    uint32_t rc = rmp_validate(vaddr >> 12, page_size == 1, validate != 0, &unchanged);
    return {rc, rc == 0 && unchanged};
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
    fake_hypervisor_exit(regs, call_pending);
    g_svsm_regs = nullptr;
    g_svsm_pending = nullptr;
    // Still 1 if the responder did not take the call, 0 if it did; the caller tells the two apart
    // by this value.
    u8 old = *call_pending;
    *call_pending = 0;
    return old;
}

void prim_halt_on_stack(u64 sp)
{
    g_hv.halt_stacks.push_back(sp);
    // Left only by a longjmp, from an armed halt trap or a test's on_hlt hook.
    for (;;)
        prim_hlt();
}
}
