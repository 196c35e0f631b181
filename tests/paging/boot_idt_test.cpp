// Gate encoding, the two install stages, the teardown and NMI counting.
#include <cstring>

#include "paging_test_support.h"

namespace {

using BootIdtTest = PagingIdtTest;

// Joins the three pieces of the handler address, 16, 16 and 32 bits wide, back into one value for
// comparison. Each piece is widened to u64 before its shift, because shifting a 32-bit value by 32
// is undefined.
u64 handler_of(const gate_struct &g)
{
    return (u64)g.offset_low | ((u64)g.offset_middle << 16) | ((u64)g.offset_high << 32);
}

bool gate_is_zero(const gate_struct &g)
{
    static const gate_struct zero{};
    return std::memcmp(&g, &zero, sizeof(g)) == 0;
}

TEST_F(BootIdtTest, GateDescriptorsEncodeTheHandlerAddress)
{
    struct {
        u64 handler;
        // Expected bytes in memory order: address bits 0-15, selector 0x10, the word 0x8f00
        // (present, ring 0, trap gate), address bits 16-31, address bits 32-63, then four zero
        // bytes. For 0xffffffff80a0b0c0 the address pieces are c0 b0, a0 80 and ff ff ff ff.
        u8 bytes[16];
    } cases[] = {
        {0x0, {0, 0, 0x10, 0, 0x00, 0x8f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x1234, {0x34, 0x12, 0x10, 0, 0x00, 0x8f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x12345678, {0x78, 0x56, 0x10, 0, 0x00, 0x8f, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0xffffffff80a0b0c0ULL,
         {0xc0, 0xb0, 0x10, 0, 0x00, 0x8f, 0xa0, 0x80, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.handler);
        std::memset(&boot_idt_gates[7], 0xee, sizeof(gate_struct)); // old contents go
        boot_idt_set_gate(7, c.handler);
        EXPECT_EQ(std::memcmp(&boot_idt_gates[7], c.bytes, 16), 0);
    }
}

TEST_F(BootIdtTest, StageOneSetsOnlyTheVcGate)
{
    load_early_idt();
    EXPECT_EQ(boot_idt_register.address, (u64)(uintptr_t)boot_idt_gates);
    // The limit is the table size minus one: 32 gates of 16 bytes are 512 bytes, so 0x1ff.
    EXPECT_EQ(boot_idt_register.size, 0x1ff);
    ASSERT_EQ(the_fake_cpu().lidt_log.size(), 1u);
    EXPECT_EQ(the_fake_cpu().lidt_log[0].address, (u64)(uintptr_t)boot_idt_gates);
    EXPECT_EQ(the_fake_cpu().lidt_log[0].size, 0x1ff);
    for (int v = 0; v < 32; v++) {
        if (v == 29)
            continue;
        EXPECT_TRUE(gate_is_zero(boot_idt_gates[v])) << v;
    }
    EXPECT_EQ(handler_of(boot_idt_gates[29]), (u64)(uintptr_t)vc_entry_no_ghcb);
    EXPECT_EQ(boot_idt_gates[29].segment, 0x10);
    EXPECT_EQ(boot_idt_gates[29].bits, 0x8f00);
}

TEST_F(BootIdtTest, StageTwoSetsNmiPageFaultAndVcByTheSevEsBit)
{
    struct {
        u64 status;
        // Bit 1 of the status decides: 0x3 and 0x7 have it set and get the handler, 0x0 and 0x1 do
        // not. A 0 here means a handler address of 0, not an empty gate, since the selector and
        // type bits of vector 29 are still checked below.
        u64 vc_handler;
    } cases[] = {
        {0x0, 0},
        {0x1, 0}, // SEV without SEV-ES
        {0x3, (u64)(uintptr_t)vc_entry_with_ghcb},
        {0x7, (u64)(uintptr_t)vc_entry_with_ghcb},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.status);
        // Clears the gates of the previous case, so that each case proves its own installation.
        std::memset(boot_idt_gates, 0, sizeof(boot_idt_gates));
        load_early_idt(); // the copy brings the stage-1 gate along
        sev_status_word = c.status;
        boot_idt_register.address = 0x1234; // stale address of the old image
        load_boot_idt();
        EXPECT_EQ(boot_idt_register.address, (u64)(uintptr_t)boot_idt_gates);
        EXPECT_EQ(boot_idt_register.size, 0x1ff);
        EXPECT_EQ(the_fake_cpu().lidt_log.back().address, (u64)(uintptr_t)boot_idt_gates);
        EXPECT_EQ(handler_of(boot_idt_gates[2]), (u64)(uintptr_t)nmi_entry);
        EXPECT_EQ(handler_of(boot_idt_gates[14]), (u64)(uintptr_t)page_fault_entry);
        EXPECT_EQ(handler_of(boot_idt_gates[29]), c.vc_handler);
        for (int v : {2, 14, 29}) {
            EXPECT_EQ(boot_idt_gates[v].segment, 0x10) << v;
            EXPECT_EQ(boot_idt_gates[v].bits, 0x8f00) << v;
            EXPECT_EQ(boot_idt_gates[v].reserved, 0u) << v;
        }
        // Every other vector reaches its own reporting entry, 16 bytes apart.
        for (int v = 0; v < 32; v++) {
            if (v == 2 || v == 14 || v == 29)
                continue;
            // The cast to an integer comes before the addition, so 16 * v counts bytes: vector 13
            // is expected 208 bytes after boot_fault_entries.
            EXPECT_EQ(handler_of(boot_idt_gates[v]), (u64)(uintptr_t)boot_fault_entries + 16 * v) << v;
            EXPECT_EQ(boot_idt_gates[v].segment, 0x10) << v;
            EXPECT_EQ(boot_idt_gates[v].bits, 0x8f00) << v;
            EXPECT_EQ(boot_idt_gates[v].reserved, 0u) << v;
        }
    }
}

TEST_F(BootIdtTest, TeardownUnmapsTheGhcbThenLoadsAnEmptyTable)
{
    load_boot_idt();
    size_t before = the_fake_cpu().lidt_log.size();
    teardown_exception_handling();
    ASSERT_EQ(the_fake_sev().ghcb_unmap_lidt_count.size(), 1u);
    // The fake noted how many table loads had happened when the unmap ran. A value equal to before
    // proves that the unmap came first, while the gates were still loaded; once the empty table is
    // in place, no exception can be delivered.
    EXPECT_EQ(the_fake_sev().ghcb_unmap_lidt_count[0], before);
    EXPECT_EQ(boot_idt_register.size, 0);
    EXPECT_EQ(boot_idt_register.address, 0u);
    ASSERT_EQ(the_fake_cpu().lidt_log.size(), before + 1);
    EXPECT_EQ(the_fake_cpu().lidt_log.back().size, 0);
    EXPECT_EQ(the_fake_cpu().lidt_log.back().address, 0u);
}

TEST_F(BootIdtTest, NmiHandlerCountsAndIgnoresItsArguments)
{
    pt_regs regs{};
    regs.ax = 77;
    pt_regs copy = regs;
    boot_nmi_handler(&regs, 0);
    boot_nmi_handler(nullptr, 5);
    boot_nmi_handler(&regs, 0);
    // The exact count relies on early_nmi_count being zero when the test starts. The second call
    // passes a null frame, so the handler must not dereference it.
    EXPECT_EQ(early_nmi_count, 3);
    EXPECT_EQ(std::memcmp(&regs, &copy, sizeof(regs)), 0);
}

} // namespace
