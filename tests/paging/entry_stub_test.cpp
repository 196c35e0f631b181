// The exception entry stubs themselves, run on the host: a trampoline
// delivers a synthetic exception the way the processor does (aligned stack,
// SS/RSP/RFLAGS/CS/RIP, error code), the stub builds pt_regs, calls the
// handler and returns with IRETQ (same privilege level, so it works in a
// user process).
#include <cstdio>
#include <cstring>

#include "entry_trampoline.h"
#include "paging_test_support.h"


namespace {

enum { RAX, RBX, RCX, RDX, RSI, RDI, RBP, R8, R9, R10, R11, R12, R13, R14, R15 };
const u64 kDF = 0x400;

u64 current_flags()
{
    u64 f;
    asm volatile("pushfq; popq %0" : "=r"(f));
    return f;
}

struct handler_view {
    int calls = 0;
    pt_regs frame{};
    unsigned long second_argument = 0;
    u64 flags_inside = 0;
    bool frame_at_stack_top = false;
};
handler_view g_view;

void watch(pt_regs *regs, unsigned long arg)
{
    g_view.calls++;
    g_view.frame = *regs;
    g_view.second_argument = arg;
    g_view.flags_inside = current_flags();
}

class EntryStubTest : public PagingIdtTest {
protected:
    void SetUp() override
    {
        PagingIdtTest::SetUp();
        g_view = {};
        std::memset(&st, 0, sizeof(st));
        for (int i = 0; i < 15; i++)
            st.in[i] = 0x1111111111111111ULL * (i + 1) + 0x0102;
        the_fake_sev().vc_no_ghcb = watch;
        the_fake_sev().vc_with_ghcb = watch;
    }
    entry_cpu_state st;
};

// pt_regs field of each register, in the order of entry_cpu_state.in.
u64 frame_value(const pt_regs &r, int reg)
{
    const u64 v[15] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.r8,
                       r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15};
    return v[reg];
}

TEST_F(EntryStubTest, FrameHoldsTheInterruptedRegistersAndTheProcessorWords)
{
    struct {
        const char *name;
        void (*entry)(void);
        bool error_code;
    } entries[] = {
        {"vc_entry_no_ghcb", vc_entry_no_ghcb, true},
        {"vc_entry_with_ghcb", vc_entry_with_ghcb, true},
    };
    for (auto e : entries) {
        SCOPED_TRACE(e.name);
        g_view = {};
        st.error_code = 0x72;
        st.has_error_code = 1;
        deliver_exception(e.entry, &st);
        ASSERT_EQ(g_view.calls, 1);
        for (int r = RAX; r <= R15; r++)
            EXPECT_EQ(frame_value(g_view.frame, r), st.in[r]) << r;
        EXPECT_EQ(g_view.frame.orig_ax, 0x72u);
        EXPECT_EQ(g_view.second_argument, 0x72u);
        EXPECT_EQ(g_view.frame.ip, (u64)(uintptr_t)entry_resume);
        EXPECT_EQ(g_view.frame.cs, st.frame_cs);
        EXPECT_EQ(g_view.frame.flags, st.frame_flags);
        EXPECT_EQ(g_view.frame.sp, st.frame_rsp);
        EXPECT_EQ(g_view.frame.ss, st.frame_ss);
        // Back at the interrupted instruction with every register intact.
        EXPECT_EQ(st.resumed_at, 1u);
        for (int r = RAX; r <= R15; r++)
            EXPECT_EQ(st.out[r], st.in[r]) << r;
    }
}

TEST_F(EntryStubTest, HandlersRunWithTheDirectionFlagClearAndIretqRestoresIt)
{
    for (void (*entry)(void) : {vc_entry_no_ghcb, vc_entry_with_ghcb}) {
        g_view = {};
        st.has_error_code = 1;
        st.set_df = 1;
        deliver_exception(entry, &st);
        ASSERT_EQ(g_view.calls, 1);
        EXPECT_TRUE(g_view.frame.flags & kDF);       // what was interrupted had DF set
        EXPECT_EQ(g_view.flags_inside & kDF, 0u);    // the handler did not
        EXPECT_TRUE(st.flags_after & kDF);           // and the interrupted code has it back
    }
}

TEST_F(EntryStubTest, WhatAHandlerWritesIntoTheFrameTakesEffect)
{
    the_fake_sev().vc_no_ghcb = [](pt_regs *regs, unsigned long) {
        regs->ax = 0xaaaa;
        regs->bx = 0xbbbb;
        regs->dx = 0xdddd;
        regs->r15 = 0xf15;
        regs->ip = (u64)(uintptr_t)entry_resume_alt;
    };
    st.has_error_code = 1;
    st.error_code = 0x72;
    deliver_exception(vc_entry_no_ghcb, &st);
    EXPECT_EQ(st.resumed_at, 2u);
    EXPECT_EQ(st.out[RAX], 0xaaaau);
    EXPECT_EQ(st.out[RBX], 0xbbbbu);
    EXPECT_EQ(st.out[RDX], 0xddddu);
    EXPECT_EQ(st.out[R15], 0xf15u);
    EXPECT_EQ(st.out[RCX], st.in[RCX]);
    EXPECT_EQ(st.out[RDI], st.in[RDI]);
}

TEST_F(EntryStubTest, NmiEntryPushesAZeroErrorCodeAndCounts)
{
    st.set_df = 1;
    for (int i = 0; i < 3; i++)
        deliver_exception(nmi_entry, &st);
    EXPECT_EQ(early_nmi_count, 3);
    EXPECT_EQ(st.resumed_at, 1u);
    for (int r = RAX; r <= R15; r++)
        EXPECT_EQ(st.out[r], st.in[r]) << r;
    EXPECT_TRUE(st.flags_after & kDF);
}

TEST_F(EntryStubTest, PageFaultEntryMapsTheAddressAndResumes)
{
    u64 *loader_top = (u64 *)std::aligned_alloc(4096, 4096);
    std::memset(loader_top, 0, 4096);
    the_fake_cpu().cr3 = (uintptr_t)loader_top;
    setup_identity_maps(&bp);
    const u64 addr = 0x2468ace0000ULL;
    the_fake_cpu().cr2 = addr;
    st.has_error_code = 1;
    st.error_code = 0x2;
    st.set_df = 1; // a fault in the middle of a backwards copy
    deliver_exception(page_fault_entry, &st);
    EXPECT_TRUE(is_mapped(boot_top_table, addr));
    EXPECT_EQ(st.resumed_at, 1u);
    for (int r = RAX; r <= R15; r++)
        EXPECT_EQ(st.out[r], st.in[r]) << r;
    EXPECT_TRUE(st.flags_after & kDF);
    std::free(loader_top);
}

TEST_F(EntryStubTest, EveryOtherVectorIsReportedWithItsErrorCodeAndHalts)
{
    // The processor pushes an error code for vectors 8, 10-14, 17, 21, 29
    // and 30 only; the entry of every other vector supplies 0, so the report
    // shows the code delivered, or 0, and the interrupted RIP.
    const struct {
        int vector;
        bool error_code;
    } cases[] = {
        {0, false},  {1, false},  {3, false},  {6, false},  {7, false},  {8, true},
        {9, false},  {10, true},  {11, true},  {12, true},  {13, true},  {15, false},
        {16, false}, {17, true},  {18, false}, {19, false}, {20, false}, {21, true},
        {22, false}, {28, false}, {30, true},  {31, false},
    };
    auto hex16 = [](u64 v) {
        char b[17];
        snprintf(b, sizeof(b), "%016llx", (unsigned long long)v);
        return std::string(b);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vector);
        serial_capture_start(&bp);
        std::memset(&st, 0, sizeof(st));
        st.has_error_code = c.error_code;
        st.error_code = 0x18;
        st.set_df = 1;
        auto entry = (void (*)(void))((uintptr_t)boot_fault_entries + 16 * c.vector);
        EXPECT_TRUE(runs_into_halt([&] { deliver_exception(entry, &st); }));
        EXPECT_EQ(serial_text(), "Unexpected exception:\nVector: " + hex16(c.vector) + "\nError Code: " +
                                     hex16(c.error_code ? 0x18 : 0) + "\nRIP relative to _head: 0x" +
                                     hex16((u64)(uintptr_t)entry_resume - (u64)(uintptr_t)_head) +
                                     "\n\n\nStopping.\n\n\n -- System halted");
        EXPECT_EQ(st.resumed_at, 0u); // never returns to what was interrupted
    }
}

} // namespace
