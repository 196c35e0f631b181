// snp_accept_memory over the simulated hypervisor and its RMP model: the
// batches of page-state entries, the hypervisor's progress through the
// shared descriptor, PVALIDATE at VMPL0 and the SVSM below it, each with
// the 4 KiB fallback for 2 MiB pages refused whole.
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstring>

#include "confidential/sev/runtime/snp_psc.h"
#include "sev_vc_support.h"

namespace {

constexpr uint64_t K4 = 0x1000, M2 = 0x200000;

struct page_entry {
    uint64_t address;
    bool two_mib;
    bool operator==(const page_entry &o) const { return address == o.address && two_mib == o.two_mib; }
};

class SnpAccept : public SevVcTest {
protected:
    void SetUp() override
    {
        SevVcTest::SetUp();
        sev_status_word = SEV_STATUS_SEV | SEV_STATUS_ES_BIT | SNP_BIT;
        use_host_ghcb();
    }
    void use_svsm()
    {
        caa = (svsm_ca *)low_pages(1);
        std::memset(caa, 0xff, sizeof(*caa)); // stale bytes in the calling area
        guest_vmpl = 2;
        svsm_calling_area = caa;
        svsm_calling_area_pa = (uint64_t)(uintptr_t)caa;
        the_fake_hypervisor().svsm_caa = svsm_calling_area_pa;
        the_fake_hypervisor().running_vmpl = 2;
    }
    static std::vector<page_entry> psc_entries()
    {
        std::vector<page_entry> v;
        for (const auto &op : the_fake_hypervisor().psc_log) {
            EXPECT_EQ(op.operation, 1u);
            EXPECT_TRUE(op.through_ghcb);
            v.push_back({op.pfn << 12, op.two_mib});
        }
        return v;
    }
    static std::vector<page_entry> pvalidates()
    {
        std::vector<page_entry> v;
        for (const auto &op : the_fake_hypervisor().pvalidate_log) {
            EXPECT_EQ(op.arg, 1u);
            v.push_back({op.vaddr, op.page_size == 1});
        }
        return v;
    }
    static void expect_private_and_validated(uint64_t start, uint64_t end)
    {
        fake_hypervisor &hv = the_fake_hypervisor();
        for (uint64_t a = start; a < end; a += K4) {
            ASSERT_FALSE(hv.shared.count(a >> 12)) << std::hex << a;
            ASSERT_TRUE(hv.validated[a >> 12]) << std::hex << a;
        }
    }
    static constexpr uint64_t SNP_BIT = SEV_STATUS_SNP;
    svsm_ca *caa = nullptr;
};

std::vector<page_entry> pages_4k(uint64_t start, uint64_t end)
{
    std::vector<page_entry> v;
    for (uint64_t a = start; a < end; a += K4)
        v.push_back({a, false});
    return v;
}

std::vector<page_entry> pages_2m(uint64_t start, uint64_t end)
{
    std::vector<page_entry> v;
    for (uint64_t a = start; a < end; a += M2)
        v.push_back({a, true});
    return v;
}

std::vector<page_entry> operator+(std::vector<page_entry> a, const std::vector<page_entry> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SnpAccept, BatchesUse2MiBEntriesWherePossible)
{
    struct row {
        const char *what;
        uint64_t start, end;
        std::vector<page_entry> entries;
        std::vector<uint16_t> batch_ends;  // end_entry of each batch
    } rows[] = {
        {"two 2 MiB pages", 0x200000, 0x600000, pages_2m(0x200000, 0x600000), {1}},
        {"4 KiB on each side of a 2 MiB page", M2 - K4, 2 * M2 + K4,
         pages_4k(M2 - K4, M2) + pages_2m(M2, 2 * M2) + pages_4k(2 * M2, 2 * M2 + K4), {2}},
        {"less than 2 MiB from an aligned start", M2, 2 * M2 - K4, pages_4k(M2, 2 * M2 - K4),
         {63, 63, 63, 63, 63, 63, 63, 62}},
        {"200 MiB", 100 * M2, 200 * M2, pages_2m(100 * M2, 200 * M2), {63, 35}},
        {"an end inside its last page", K4, 2 * K4 + 1, pages_4k(K4, 3 * K4), {1}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        guest_stop s = run_guest([&] { snp_accept_memory(r.start, r.end); });
        ASSERT_FALSE(s.halted);
        EXPECT_EQ(psc_entries(), r.entries);
        EXPECT_EQ(pvalidates(), r.entries);
        const auto &calls = the_fake_hypervisor().psc_calls;
        ASSERT_EQ(calls.size(), r.batch_ends.size());
        for (size_t i = 0; i < calls.size(); i++) {
            EXPECT_EQ(calls[i].cur_entry, 0u);
            EXPECT_EQ(calls[i].end_entry, r.batch_ends[i]);
        }
        expect_private_and_validated(r.start, r.end);
    }
}

TEST_F(SnpAccept, EmptyRangeStillSetsTheGhcbUp)
{
    boot_ghcb_ptr = nullptr;
    guest_stop s = run_guest([] { snp_accept_memory(0x400000, 0x400000); });
    ASSERT_FALSE(s.halted);
    EXPECT_EQ(boot_ghcb_ptr, &boot_ghcb_area);
    EXPECT_TRUE(the_fake_hypervisor().psc_log.empty());
    EXPECT_TRUE(the_fake_hypervisor().pvalidate_log.empty());

    SetUp();
    boot_ghcb_ptr = nullptr;
    the_page_table_calls().decrypt_result = -12;
    s = run_guest([] { snp_accept_memory(0x400000, 0x401000); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(s.term.set, 1u);
    EXPECT_EQ(s.term.reason, 1u);
}

// The hypervisor takes three entries per request: the same shared copy is
// sent again until its cur_entry passes end_entry.
TEST_F(SnpAccept, HypervisorProcessingPartOfTheDescriptorIsAskedAgain)
{
    the_fake_hypervisor().psc_entries_per_call = 3;
    guest_stop s = run_guest([] { snp_accept_memory(0x100000, 0x108000); });
    ASSERT_FALSE(s.halted);
    const auto &calls = the_fake_hypervisor().psc_calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].cur_entry, 0u);
    EXPECT_EQ(calls[1].cur_entry, 3u);
    EXPECT_EQ(calls[2].cur_entry, 6u);
    for (const auto &c : calls)
        EXPECT_EQ(c.end_entry, 7u);
    EXPECT_EQ(psc_entries(), pages_4k(0x100000, 0x108000));
    expect_private_and_validated(0x100000, 0x108000);
}

// A conforming hypervisor may process a 2 MiB entry in part: it advances
// only that entry's cur_page and leaves cur_entry. 200 pages per call over
// two 2 MiB entries and a 4 KiB one: five requests, and each 2 MiB page,
// changed page by page, is then validated as 4 KiB pages.
TEST_F(SnpAccept, HypervisorProcessingA2MiBEntryInPartIsAskedAgain)
{
    fake_hypervisor &hv = the_fake_hypervisor();
    hv.psc_pages_per_call = 200;
    guest_stop s = run_guest([] { snp_accept_memory(M2, 3 * M2 + K4); });
    ASSERT_FALSE(s.halted) << "termination (" << s.term.set << ", " << s.term.reason << ")";
    struct seen {
        uint16_t cur_entry, cur_page;
    } expected[] = {{0, 0}, {0, 200}, {0, 400}, {1, 200}, {1, 400}};
    const auto &calls = hv.psc_calls;
    ASSERT_EQ(calls.size(), 5u);
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].cur_entry, expected[i].cur_entry);
        EXPECT_EQ(calls[i].cur_page, expected[i].cur_page);
        EXPECT_EQ(calls[i].end_entry, 2u);
    }
    EXPECT_EQ(pvalidates(), pages_2m(M2, 2 * M2) + pages_4k(M2, 2 * M2) + pages_2m(2 * M2, 3 * M2) +
                                pages_4k(2 * M2, 3 * M2) + pages_4k(3 * M2, 3 * M2 + K4));
    expect_private_and_validated(M2, 3 * M2 + K4);
}

// The guest's accesses to one page, watched the way a hypervisor sharing
// it could change it at any moment: the page is kept inaccessible, each
// access faults and is shown to on_read (reads only, with the page's
// offset), and the instruction then runs with the page open, stepped by
// the trap flag, after which the page closes again.
struct page_watch {
    uint8_t *page = nullptr;
    std::function<void(size_t offset)> on_read;
    struct sigaction old_segv {}, old_trap {};
};
page_watch g_watch;

void watch_fault(int, siginfo_t *si, void *context)
{
    ucontext_t *uc = (ucontext_t *)context;
    size_t offset = (size_t)((uint8_t *)si->si_addr - g_watch.page);
    if (offset >= 4096) {
        sigaction(SIGSEGV, &g_watch.old_segv, nullptr); // a fault of its own: taken again on return
        return;
    }
    mprotect(g_watch.page, 4096, PROT_READ | PROT_WRITE);
    if (!(uc->uc_mcontext.gregs[REG_ERR] & 2) && g_watch.on_read)
        g_watch.on_read(offset);
    uc->uc_mcontext.gregs[REG_EFL] |= 0x100;
}

void watch_step(int, siginfo_t *, void *context)
{
    ucontext_t *uc = (ucontext_t *)context;
    uc->uc_mcontext.gregs[REG_EFL] &= ~0x100ll;
    mprotect(g_watch.page, 4096, PROT_NONE);
}

void watch_start(void *page, std::function<void(size_t)> on_read)
{
    g_watch.page = (uint8_t *)page;
    g_watch.on_read = std::move(on_read);
    struct sigaction sa {};
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = watch_fault;
    sigaction(SIGSEGV, &sa, &g_watch.old_segv);
    sa.sa_sigaction = watch_step;
    sigaction(SIGTRAP, &sa, &g_watch.old_trap);
}

void watch_close() { mprotect(g_watch.page, 4096, PROT_NONE); }
void watch_open() { mprotect(g_watch.page, 4096, PROT_READ | PROT_WRITE); }

void watch_stop()
{
    watch_open();
    sigaction(SIGSEGV, &g_watch.old_segv, nullptr);
    sigaction(SIGTRAP, &g_watch.old_trap, nullptr);
    g_watch = page_watch{};
}

// A hypervisor that processes the whole descriptor and then, while the
// guest looks at the answer, rewrites the header: the first read of
// cur_entry after the request sees the honest value, every later one sees
// cur_entry back at 0. A guest that checks one header and acts on another
// asks again and again; one that reads the header once per round is done
// after one request.
TEST_F(SnpAccept, HeaderRewrittenWhileTheGuestReadsIt)
{
    fake_hypervisor &hv = the_fake_hypervisor();
    const size_t cur_entry_offset = BOOT_OFFSET_OF(ghcb, shared_buffer);
    unsigned reads = 0, calls = 0;
    watch_start(&host_ghcb, [&](size_t offset) {
        if (offset == cur_entry_offset && reads++ > 0)
            std::memset(host_ghcb.shared_buffer, 0, 2);
    });
    hv.ghcb_responders[GHCB_EXIT_PSC] = [&](ghcb *g) {
        watch_open();
        if (++calls > 10)
            std::longjmp(the_halt_trap().env, 1);
        fake_psc_process(g, 0);
        g->sw_exit_info_1 = 0;
        reads = 0;
        watch_close();
    };
    guest_stop s = run_guest([] { snp_accept_memory(0x100000, 0x108000); });
    watch_stop();
    ASSERT_FALSE(s.halted) << "termination (" << s.term.set << ", " << s.term.reason << ") after " << calls
                           << " requests";
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(psc_entries(), pages_4k(0x100000, 0x108000));
    expect_private_and_validated(0x100000, 0x108000);
}

TEST_F(SnpAccept, HypervisorMisbehaviourTerminates)
{
    struct row {
        const char *what;
        std::function<void(ghcb *g, psc_hdr *h)> answer;
    } rows[] = {
        {"request refused", [](ghcb *g, psc_hdr *) { g->sw_exit_info_1 = 2; }},
        {"error in sw_exit_info_2", [](ghcb *g, psc_hdr *h) {
             h->cur_entry = h->end_entry + 1;
             g->sw_exit_info_2 = 1;
         }},
        {"reserved header bits set", [](ghcb *, psc_hdr *h) {
             h->cur_entry = h->end_entry + 1;
             h->reserved = 1;
         }},
        {"end_entry raised", [](ghcb *, psc_hdr *h) { h->end_entry++; }},
        {"end_entry lowered", [](ghcb *, psc_hdr *h) {
             h->cur_entry = 2;
             h->end_entry = 1;
         }},
        {"cur_entry not advancing", [](ghcb *, psc_hdr *) {}},
        {"cur_entry going back", [](ghcb *, psc_hdr *h) { h->cur_entry = h->cur_entry ? 1 : 4; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        unsigned calls = 0;
        the_fake_hypervisor().ghcb_responders[GHCB_EXIT_PSC] = [&](ghcb *g) {
            // A guest that trusted the answer would ask for ever: stop it.
            if (++calls > 100)
                std::longjmp(the_halt_trap().env, 1);
            g->sw_exit_info_1 = 0;
            r.answer(g, (psc_hdr *)(uintptr_t)g->sw_scratch);
        };
        guest_stop s = run_guest([] { snp_accept_memory(0x100000, 0x108000); });
        EXPECT_TRUE(s.halted);
        EXPECT_LE(calls, 8u);
        EXPECT_EQ(s.term.set, 1u);
        EXPECT_EQ(s.term.reason, 1u);
        EXPECT_TRUE(the_fake_hypervisor().pvalidate_log.empty());
    }
}

TEST_F(SnpAccept, Pvalidate2MiBSizeMismatchFallsBackTo4KiB)
{
    fake_hypervisor &hv = the_fake_hypervisor();
    hv.rmp_refuse_2m.insert(M2 >> 12);
    guest_stop s = run_guest([] { snp_accept_memory(M2, 3 * M2); });
    ASSERT_FALSE(s.halted);
    EXPECT_EQ(pvalidates(), pages_2m(M2, 2 * M2) + pages_4k(M2, 2 * M2) + pages_2m(2 * M2, 3 * M2));
    expect_private_and_validated(M2, 3 * M2);
}

TEST_F(SnpAccept, PvalidateFailuresTerminate)
{
    struct row {
        const char *what;
        std::function<void(fake_hypervisor &)> setup;
    } rows[] = {
        // Already validated: the state does not change (carry).
        {"carry on a 2 MiB page", [](fake_hypervisor &hv) {
             for (uint64_t p = 0; p < 512; p++)
                 hv.validated[(M2 >> 12) + p] = true;
             hv.psc_entries_per_call = 0;
             hv.ghcb_responders[GHCB_EXIT_PSC] = [](ghcb *g) {
                 // Processes the entries without touching the RMP.
                 psc_hdr *h = (psc_hdr *)(uintptr_t)g->sw_scratch;
                 h->cur_entry = h->end_entry + 1;
                 g->sw_exit_info_1 = 0;
                 g->sw_exit_info_2 = 0;
                 the_fake_hypervisor().rmp_2m.insert(M2 >> 12);
             };
         }},
        // A page the hypervisor left shared cannot be validated.
        {"failing 4 KiB page of the fallback", [](fake_hypervisor &hv) {
             hv.rmp_refuse_2m.insert(M2 >> 12);
             hv.ghcb_responders[GHCB_EXIT_PSC] = [](ghcb *g) {
                 fake_psc_process(g, 0);
                 the_fake_hypervisor().shared.insert((M2 >> 12) + 7);
                 g->sw_exit_info_1 = 0;
             };
         }},
        {"failing 4 KiB entry", [](fake_hypervisor &hv) {
             hv.ghcb_responders[GHCB_EXIT_PSC] = [](ghcb *g) {
                 fake_psc_process(g, 0);
                 the_fake_hypervisor().shared.insert((2 * M2 >> 12));
                 g->sw_exit_info_1 = 0;
             };
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        r.setup(the_fake_hypervisor());
        guest_stop s = run_guest([] { snp_accept_memory(M2, 2 * M2 + K4); });
        EXPECT_TRUE(s.halted);
        EXPECT_EQ(s.term.set, 1u);
        EXPECT_EQ(s.term.reason, 2u);
    }
}

// Below VMPL0: 40 2 MiB entries in one list; the SVSM refuses the 2nd whole
// (size mismatch at cur_index 1), the list is resent from the 3rd, and the
// 2nd is validated afterwards in lists of 510 and 2 pages.
TEST_F(SnpAccept, SvsmSizeMismatchSetsTheEntryAsideFor4KiB)
{
    use_svsm();
    fake_hypervisor &hv = the_fake_hypervisor();
    hv.rmp_refuse_2m.insert((2 * M2) >> 12);
    std::vector<unsigned long> flags_at_call;
    auto serve = hv.svsm;
    hv.svsm = [&](svsm_call_regs &regs, volatile uint8_t *pending) {
        flags_at_call.push_back(the_fake_cpu().flags);
        serve(regs, pending);
    };
    the_fake_cpu().flags = 0x202;
    guest_stop s = run_guest([] { snp_accept_memory(M2, 41 * M2); });
    ASSERT_FALSE(s.halted);

    const auto &log = hv.svsm_log;
    ASSERT_EQ(log.size(), 4u);
    struct head {
        uint16_t num, cur;
        uint32_t rsvd;
        uint64_t entry0;
    };
    std::vector<head> heads;
    for (const auto &c : log) {
        head h;
        std::memcpy(&h, c.buffer_head, sizeof(h));
        heads.push_back(h);
        EXPECT_EQ(c.regs.rax, SVSM_CORE_PVALIDATE);
        EXPECT_EQ(c.regs.rcx, svsm_calling_area_pa + 8);
        EXPECT_EQ(h.rsvd, 0u);  // no stale header bytes
    }
    EXPECT_EQ(heads[0].num, 40u);
    EXPECT_EQ(heads[0].cur, 0u);
    EXPECT_EQ(heads[0].entry0, (M2 >> 12) << 12 | 0x4 | 0x1);  // pfn, validate, 2 MiB, nothing else
    EXPECT_EQ(heads[1].num, 40u);
    EXPECT_EQ(heads[1].cur, 2u);
    EXPECT_EQ(heads[2].num, 510u);
    EXPECT_EQ(heads[2].entry0, ((2 * M2) >> 12) << 12 | 0x4);
    EXPECT_EQ(heads[3].num, 2u);
    EXPECT_EQ(heads[3].entry0, ((2 * M2 + 510 * K4) >> 12) << 12 | 0x4);
    expect_private_and_validated(M2, 41 * M2);
    EXPECT_TRUE(hv.pvalidate_log.empty());
    for (unsigned long f : flags_at_call)
        EXPECT_EQ(f & 0x200, 0u);
    EXPECT_EQ(the_fake_cpu().flags & 0x200, 0x200u);
}

// An SVSM may work through a list piece by piece, answering "incomplete"
// with cur_index at the first entry left. One entry per call: the 2 MiB page
// it refuses whole goes as lists of 510 and 2 pages, 512 calls more, each
// taking the list up where the last one stopped.
TEST_F(SnpAccept, SvsmServingAListPieceByPieceIsAskedAgain)
{
    use_svsm();
    fake_hypervisor &hv = the_fake_hypervisor();
    hv.rmp_refuse_2m.insert(M2 >> 12);
    hv.svsm_entries_per_call = 1;
    guest_stop s = run_guest([] { snp_accept_memory(M2, 2 * M2); });
    ASSERT_FALSE(s.halted) << "termination (" << s.term.set << ", " << s.term.reason << ") after "
                           << hv.svsm_log.size() << " calls";
    const auto &log = hv.svsm_log;
    ASSERT_EQ(log.size(), 1u + 510u + 2u);
    for (size_t i = 0; i < log.size(); i++) {
        uint16_t num, cur;
        std::memcpy(&num, log[i].buffer_head, 2);
        std::memcpy(&cur, log[i].buffer_head + 2, 2);
        uint16_t want_num = i == 0 ? 1 : i <= 510 ? 510 : 2;
        uint16_t want_cur = i == 0 ? 0 : i <= 510 ? i - 1 : i - 511;
        ASSERT_EQ(num, want_num) << i;
        ASSERT_EQ(cur, want_cur) << i;
    }
    expect_private_and_validated(M2, 2 * M2);
}

TEST_F(SnpAccept, SvsmFailuresTerminate)
{
    struct row {
        const char *what;
        uint64_t start, end;
        std::function<void(svsm_pvalidate_call *list, svsm_call_regs &regs, unsigned call)> answer;
        unsigned most_calls = 5;
    } rows[] = {
        {"other error", M2, 2 * M2, [](svsm_pvalidate_call *, svsm_call_regs &regs, unsigned) { regs.rax = SVSM_FAKE_ERROR; }},
        {"size mismatch on a 4 KiB entry", K4, 3 * K4, [](svsm_pvalidate_call *l, svsm_call_regs &regs, unsigned) {
             l->cur_index = 1;
             regs.rax = SVSM_FAKE_SIZE_MISMATCH;
         }},
        {"cur_index past the list", M2, 3 * M2, [](svsm_pvalidate_call *l, svsm_call_regs &regs, unsigned) {
             l->cur_index = 2;
             regs.rax = SVSM_FAKE_SIZE_MISMATCH;
         }},
        {"cur_index far past the list", M2, 3 * M2, [](svsm_pvalidate_call *l, svsm_call_regs &regs, unsigned) {
             l->cur_index = 4000;
             regs.rax = SVSM_FAKE_SIZE_MISMATCH;
         }},
        {"cur_index going back", M2, 5 * M2, [](svsm_pvalidate_call *l, svsm_call_regs &regs, unsigned) {
             l->cur_index = 1;  // the same entry again and again
             regs.rax = SVSM_FAKE_SIZE_MISMATCH;
         }},
        {"failing 4 KiB pass", M2, 2 * M2, [](svsm_pvalidate_call *l, svsm_call_regs &regs, unsigned) {
             l->cur_index = 0;
             regs.rax = l->num_entries == 1 ? SVSM_FAKE_SIZE_MISMATCH : SVSM_FAKE_ERROR;
         }},
        // The SVSM widens the guest's list of two over stale entries and
        // names one of them: the guest's own count bounds cur_index.
        {"num_entries rewritten", M2, 3 * M2, [](svsm_pvalidate_call *l, svsm_call_regs &regs, unsigned call) {
             regs.rax = SVSM_SUCCESS;
             if (call == 1) {
                 l->num_entries = 40;
                 l->cur_index = 5;
                 l->entry[5] = ((8 * M2) >> 12) << 12 | 0x4 | 0x1;
                 regs.rax = SVSM_FAKE_SIZE_MISMATCH;
             }
         }},
        // Incomplete for ever without moving cur_index: retries that show
        // no progress are limited.
        {"incomplete without progress", M2, 2 * M2,
         [](svsm_pvalidate_call *, svsm_call_regs &regs, unsigned) { regs.rax = SVSM_ERR_INCOMPLETE; }, 64},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        use_svsm();
        unsigned calls = 0;
        the_fake_hypervisor().svsm = [&](svsm_call_regs &regs, volatile uint8_t *pending) {
            if (++calls > 200)
                std::longjmp(the_halt_trap().env, 1);
            *pending = 0;
            r.answer((svsm_pvalidate_call *)caa->svsm_buffer, regs, calls);
        };
        guest_stop s = run_guest([&] { snp_accept_memory(r.start, r.end); });
        EXPECT_TRUE(s.halted);
        EXPECT_LE(calls, r.most_calls);
        EXPECT_EQ(s.term.set, 1u);
        EXPECT_EQ(s.term.reason, 2u);
    }
}

} // namespace
