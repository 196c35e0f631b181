// SVSM calls through the GHCB and over the MSR protocol, and the
// validation of one page at VMPL0 and through the SVSM.
#include <csetjmp>
#include <cstring>

#include "sev_test_support.h"

namespace {

// Gives each test a fresh calling area and tells both sides about it: the guest through
// svsm_calling_area and its physical address, the simulated hypervisor through svsm_caa. The reset
// must come first, since it nulls the guest's pointers and sets ghcb_version to 0.
class Svsm : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_sev_guest();
        caa = (svsm_ca *)low_pages(1);
        std::memset(caa, 0, 4096);
        svsm_calling_area = caa;
        svsm_calling_area_pa = (uint64_t)(uintptr_t)caa;
        the_fake_hypervisor().svsm_caa = svsm_calling_area_pa;
        ghcb_version = 2;
    }
    // Each input register gets a different value, so a register passed in another's place shows up
    // in the hypervisor's log. The output fields start at zero.
    svsm_call call_with(uint64_t rax)
    {
        svsm_call c = {};
        c.caa = caa;
        c.rax = rax;
        c.rcx = 0x11;
        c.rdx = 0x22;
        c.r8 = 0x33;
        c.r9 = 0x44;
        return c;
    }
    svsm_ca *caa;
};

// Runs the same answers over both routes. 0x80000007 and 0x80000000 ask for another attempt, so
// those rows expect two logged calls; any other nonzero code, here 1, ends the call at once with
// -22.
TEST_F(Svsm, ResultsOnBothWays)
{
    struct row {
        const char *what;
        // RAX values the simulated SVSM hands back, one for each call in order.
        std::vector<uint64_t> answers;
        int result;
        size_t calls;
    } rows[] = {
        {"success", {0}, 0, 1},
        {"busy, then success", {0x80000007, 0}, 0, 2},
        {"incomplete, then success", {0x80000000, 0}, 0, 2},
        {"error 1", {1}, -22, 1},
    };
    for (bool through_ghcb : {true, false}) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + (through_ghcb ? " (GHCB)" : " (MSR)"));
            // Repeated by hand because gtest runs it once per test, not per row; without it the
            // call log would grow from row to row and the size checks would fail.
            SetUp();
            // Static storage outlives the row, so the page is cleared before each use.
            alignas(4096) static ghcb page;
            std::memset(&page, 0, sizeof(page));
            // This pointer chooses the route: with a GHCB the call goes through the page, with
            // null it falls back to the MSR protocol.
            boot_ghcb_ptr = through_ghcb ? &page : nullptr;
            // A recognisable value that the MSR route has to overwrite for its request and then
            // restore.
            the_fake_cpu().msrs[GHCB_MSR] = 0xabc000;
            fake_hypervisor &hv = the_fake_hypervisor();
            hv.svsm_answers = r.answers;
            svsm_call c = call_with(0x7);
            EXPECT_EQ(svsm_perform_call_protocol(&c), r.result);
            ASSERT_EQ(hv.svsm_log.size(), r.calls);
            for (const auto &req : hv.svsm_log) {
                EXPECT_EQ(req.through_ghcb, through_ghcb);
                EXPECT_EQ(req.regs.rax, 0x7u);
                EXPECT_EQ(req.regs.rcx, 0x11u);
                EXPECT_EQ(req.regs.r9, 0x44u);
            }
            // The SVSM's last RAX reaches the caller even when the result is -22, so the caller
            // can still see the precise code.
            EXPECT_EQ(c.rax_out, r.answers.back());
            EXPECT_EQ(c.rcx_out, 0x11u);
            EXPECT_EQ(caa->call_pending, 0u);
            if (through_ghcb) {
                EXPECT_EQ(page.sw_exit_code, 0x80000018u);
                EXPECT_EQ(page.protocol_version, 2u);
            } else {
                // The MSR protocol asks for VMPL 0 and puts the MSR back.
                EXPECT_EQ(hv.exits.back(), 0x016u);
                EXPECT_EQ(the_fake_cpu().msrs[GHCB_MSR], 0xabc000u);
            }
        }
    }
}

// Every attempt through the GHCB starts from a cleared valid bitmap: at the
// exit only sw_exit_code, sw_exit_info_1 and sw_exit_info_2 (bits 114 to
// 116) are marked, whatever an earlier request left in the page.
TEST_F(Svsm, GhcbAttemptMarksOnlyItsOwnFields)
{
    alignas(4096) static ghcb page;
    std::memset(&page, 0, sizeof(page));
    // All bits set stands for what an earlier request left behind; any bit not cleared before the
    // exit would appear in the recorded list.
    std::memset(page.valid_bitmap, 0xff, sizeof(page.valid_bitmap));
    boot_ghcb_ptr = &page;
    fake_hypervisor &hv = the_fake_hypervisor();
    std::vector<std::vector<unsigned>> marked;
    // The stock responder is kept and called after the bitmap is recorded, so the SVSM still
    // answers and the retry takes place.
    auto serve = hv.ghcb_responders[0x80000018];
    hv.ghcb_responders[0x80000018] = [&](ghcb *g) {
        std::vector<unsigned> bits;
        // Bit b sits in byte b / 8 at position b % 8, and stands for 8 bytes of the page. For
        // example sw_exit_code at offset 0x390 is 912 / 8 = bit 114, found in byte 14, position 2.
        for (unsigned b = 0; b < 128; b++)
            if (((const uint8_t *)g->valid_bitmap)[b / 8] & (1u << (b % 8)))
                bits.push_back(b);
        marked.push_back(bits);
        serve(g);
    };
    hv.svsm_answers = {0x80000007, 0}; // busy once: two attempts
    svsm_call c = call_with(0x7);
    EXPECT_EQ(svsm_perform_call_protocol(&c), 0);
    const std::vector<unsigned> own = {114, 115, 116};
    EXPECT_EQ(marked, (std::vector<std::vector<unsigned>>{own, own}));
}

// Each row breaks one step of the exchange and leaves the others in order, so -22 can only come
// from the check for that step. In the rows where the call is not taken, the pending byte stays
// set although RAX says success.
TEST_F(Svsm, RefusalsOnBothWays)
{
    struct row {
        const char *what;
        bool through_ghcb;
        std::function<void()> script;
    } rows[] = {
        {"call not taken (GHCB)", true,
         [] { the_fake_hypervisor().svsm = [](svsm_call_regs &r, volatile uint8_t *) { r.rax = 0; }; }},
        {"call not taken (MSR)", false,
         [] { the_fake_hypervisor().svsm = [](svsm_call_regs &r, volatile uint8_t *) { r.rax = 0; }; }},
        {"request failed (GHCB)", true,
         [] {
             the_fake_hypervisor().ghcb_responders[GHCB_EXIT_SVSM] = [](ghcb *g) {
                 // Cleared so that the call counts as taken; otherwise the pending check alone
                 // could produce -22 and the exit information would go untested.
                 svsm_calling_area->call_pending = 0; // taken
                 g->sw_exit_info_1 = 2;
             };
         }},
        {"reply code wrong (MSR)", false,
         [] {
             the_fake_hypervisor().msr_responders[msr_proto::VMPL_REQ] = [](uint64_t) -> uint64_t {
                 svsm_calling_area->call_pending = 0; // taken
                 // The upper half is zero, so the reply code is the only thing wrong here.
                 return 0x15;
             };
         }},
        {"reply error (MSR)", false,
         [] {
             the_fake_hypervisor().msr_responders[msr_proto::VMPL_REQ] = [](uint64_t) -> uint64_t {
                 svsm_calling_area->call_pending = 0; // taken
                 // The reverse case: the reply code is the expected one, and only the error in the
                 // upper 32 bits is set.
                 return 1ull << 32 | 0x17;
             };
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Runs before the script, so the row's responder is installed on a freshly reset
        // hypervisor and not wiped out by the reset.
        SetUp();
        alignas(4096) static ghcb page;
        std::memset(&page, 0, sizeof(page));
        boot_ghcb_ptr = r.through_ghcb ? &page : nullptr;
        r.script();
        // RAX 0 in: outputs left as they went in would read as success.
        svsm_call c = call_with(0);
        EXPECT_EQ(svsm_perform_call_protocol(&c), -22);
    }
}

TEST_F(Svsm, EndlessRetriesAreCapped)
{
    // An SVSM that is busy for ever; a caller still asking after 100000
    // calls is taken as never giving up.
    unsigned calls = 0;
    the_fake_hypervisor().svsm = [&](svsm_call_regs &r, volatile uint8_t *pending) {
        // Escapes through the trap that run_guest set up. Its else branch then reports halted,
        // which is how the test tells an endless loop from a call that gave up by itself.
        if (++calls > 100000)
            std::longjmp(the_halt_trap().env, 1);
        *pending = 0;
        r.rax = 0x80000007;
    };
    svsm_call c = call_with(1);
    int result = 0;
    guest_stop s = run_guest([&] { result = svsm_perform_call_protocol(&c); });
    EXPECT_FALSE(s.halted) << "still retrying after 100000 calls";
    EXPECT_EQ(result, -22);
    // Rules out a -22 returned without any retry.
    EXPECT_GT(calls, 1u);
}

TEST_F(Svsm, HypervisorRequestedExceptionStops)
{
    alignas(4096) static ghcb page;
    std::memset(&page, 0, sizeof(page));
    boot_ghcb_ptr = &page;
    the_fake_hypervisor().ghcb_responders[GHCB_EXIT_SVSM] = [this](ghcb *g) {
        caa->call_pending = 0; // the SVSM took the call
        // The value 1 asks for an exception and stops the machine, unlike the 2 in
        // RefusalsOnBothWays, which only makes the call return -22.
        g->sw_exit_info_1 = 1;
        g->sw_exit_info_2 = 0x80000b0d;
    };
    svsm_call c = call_with(1);
    guest_stop s = run_guest([&] { svsm_perform_call_protocol(&c); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(s.fatal_printf, "SNP: Hypervisor requested exception\n");
}

TEST_F(Svsm, PvalidateAtVmpl0)
{
    guest_vmpl = 0;
    uint64_t page = 0x7654000;
    guest_stop s = run_guest([&] { pvalidate_4k_page(page, page, true); });
    EXPECT_FALSE(s.halted);
    const auto &log = the_fake_hypervisor().pvalidate_log;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].vaddr, page);
    EXPECT_EQ(log[0].page_size, 0u);
    EXPECT_EQ(log[0].arg, 1u);
    // Already validated: the state does not change (carry) -> (1, 2).
    s = run_guest([&] { pvalidate_4k_page(page, page, true); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(s.term.set, 1u);
    EXPECT_EQ(s.term.reason, 2u);
    // A return code: (1, 2).
    reset_sev_guest();
    // The reset put guest_vmpl back to 0, so the guest still executes PVALIDATE itself, while the
    // processor really runs at VMPL1 and the instruction fails.
    the_fake_hypervisor().running_vmpl = 1;
    s = run_guest([&] { pvalidate_4k_page(page, page, false); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(s.term.reason, 2u);
}

TEST_F(Svsm, PvalidateThroughTheSvsm)
{
    // Any level but 0 sends the validation to the SVSM instead of the PVALIDATE instruction; the
    // log below therefore holds an SVSM call.
    guest_vmpl = 2;
    std::memset(caa->svsm_buffer, 0xff, 64); // stale bytes
    // Bit 9 (0x200) is the interrupt flag, so the guest starts with interrupts on. The wrapped
    // SVSM samples the flags in mid-call, where the bit must be clear.
    the_fake_cpu().flags = 0x202;
    unsigned long flags_during = 0;
    fake_hypervisor &hv = the_fake_hypervisor();
    auto serve = hv.svsm;
    hv.svsm = [&](svsm_call_regs &r, volatile uint8_t *p) {
        flags_during = the_fake_cpu().flags;
        serve(r, p);
    };
    uint64_t pa = 0x12345000;
    // The virtual and physical addresses differ on purpose: the entry checked below must carry the
    // physical one.
    guest_stop s = run_guest([&] { pvalidate_4k_page(0xffff800012345000ull, pa, true); });
    EXPECT_FALSE(s.halted);
    ASSERT_EQ(hv.svsm_log.size(), 1u);
    const auto &req = hv.svsm_log[0];
    EXPECT_EQ(req.regs.rax, 1u);
    // RCX points at the request in the calling area's buffer, 8 bytes in, by physical address.
    EXPECT_EQ(req.regs.rcx, svsm_calling_area_pa + 8);
    EXPECT_EQ(req.regs.rdx, 0u);
    EXPECT_EQ(req.regs.r8, 0u);
    EXPECT_EQ(req.regs.r9, 0u);
    // Header: one entry, index 0, reserved bytes zero; the entry: pfn,
    // validate, 4 KiB, reserved bits zero.
    const uint8_t header[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(req.buffer_head, header, 8));
    uint64_t entry;
    std::memcpy(&entry, req.buffer_head + 8, 8);
    // Page frame 0x12345 sits from bit 12 up, bit 2 (0x4) means validate, and the page-size bits
    // below it are 0 for 4 KiB.
    EXPECT_EQ(entry, 0x12345000ull | 0x4);
    EXPECT_TRUE(hv.validated[0x12345]);
    EXPECT_EQ(flags_during & 0x200, 0u);
    EXPECT_EQ(the_fake_cpu().flags & 0x200, 0x200u);

    // Rescinding with interrupts off: they stay off.
    the_fake_cpu().flags = 0x2;
    s = run_guest([&] { pvalidate_4k_page(0, pa, false); });
    EXPECT_FALSE(s.halted);
    EXPECT_FALSE(hv.validated[0x12345]);
    EXPECT_EQ(the_fake_cpu().flags & 0x200, 0u);

    // The SVSM refuses (state unchanged): (1, 2).
    s = run_guest([&] { pvalidate_4k_page(0, pa, false); });
    EXPECT_TRUE(s.halted);
    EXPECT_EQ(s.term.set, 1u);
    EXPECT_EQ(s.term.reason, 2u);
}

} // namespace
