// The A20 gate over machine models: already on, BIOS only, keyboard
// controller only, fast gate only, none.
#include "setup/a20_pm.h"
#include "setup_fixture.h"

namespace {

class SetupA20Gate : public SetupTest {
protected:
    void TearDown() override
    {
        a20_long_test_rounds = A20_TEST_LONG;
        SetupTest::TearDown();
    }
    int writes_to(u16 port)
    {
        int n = 0;
        for (auto &a : cpu().port_log)
            n += a.write && a.port == port;
        return n;
    }
    int reads_of(u16 port)
    {
        int n = 0;
        for (auto &a : cpu().port_log)
            n += !a.write && a.port == port;
        return n;
    }
    u32 vector_0x200() { u32 v; memcpy(&v, cpu().low_memory.data() + 0x200, 4); return v; }
};

TEST_F(SetupA20Gate, AlreadyOnTouchesNothing)
{
    bios().a20.always_on = true;
    EXPECT_EQ(a20_gate_enable(), 0);
    EXPECT_EQ(fake_bios_count(0x15), 0);
    EXPECT_EQ(reads_of(0x64) + writes_to(0x64) + reads_of(0x92) + writes_to(0x92), 0);
}

TEST_F(SetupA20Gate, BiosOnly)
{
    bios().a20.bios = true;
    bios().kbc_present = false;
    EXPECT_EQ(a20_gate_enable(), 0);
    EXPECT_EQ(fake_bios_count(0x15), 1);
    EXPECT_EQ(bios().calls[0].second.ax, 0x2401);
    EXPECT_EQ(writes_to(0x92) + writes_to(0x64), 0);
}

TEST_F(SetupA20Gate, KeyboardControllerOnly)
{
    bios().a20.kbc = true;
    EXPECT_EQ(a20_gate_enable(), 0);
    // Write output port 0xdf, then the null command; no fast gate.
    std::vector<std::pair<u16, u32>> kbc;
    for (auto &a : cpu().port_log)
        if (a.write && (a.port == 0x64 || a.port == 0x60))
            kbc.emplace_back(a.port, a.value);
    std::vector<std::pair<u16, u32>> want = {{0x64, 0xd1}, {0x60, 0xdf}, {0x64, 0xff}};
    EXPECT_EQ(kbc, want);
    EXPECT_EQ(writes_to(0x92), 0);
}

TEST_F(SetupA20Gate, FastGateOnlyWithoutAnyController)
{
    bios().a20.fast = true;
    bios().kbc_present = false;  // port 0x64 reads 0xff
    bios().port92 = 0x01;        // reset bit as some chipsets report it
    EXPECT_EQ(a20_gate_enable(), 0);
    EXPECT_EQ(reads_of(0x64), KBC_MISSING_READS);
    EXPECT_EQ(writes_to(0x64), 0);
    ASSERT_EQ(writes_to(0x92), 1);
    for (auto &a : cpu().port_log)
        if (a.write && a.port == 0x92)
            EXPECT_EQ(a.value, 0x02u);  // A20 on, never the reset bit
}

TEST_F(SetupA20Gate, NoWorkingGateFailsAfter255Attempts)
{
    for (bool controller : {true, false}) {
        SetUp();
        bios().kbc_present = controller;
        a20_long_test_rounds = 64;
        memcpy(cpu().low_memory.data() + 0x200, "\x78\x56\x34\x12", 4);
        EXPECT_EQ(a20_gate_enable(), -1);
        EXPECT_EQ(fake_bios_count(0x15), A20_ENABLE_LOOPS);
        EXPECT_EQ(writes_to(0x92), A20_ENABLE_LOOPS);
        EXPECT_EQ(writes_to(0x60), controller ? A20_ENABLE_LOOPS : 0);
        EXPECT_EQ(vector_0x200(), 0x12345678u);  // the vector is restored
    }
}

TEST_F(SetupA20Gate, WraparoundTestRestoresTheWord)
{
    memcpy(cpu().low_memory.data() + 0x200, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(a20_wraparound_test(A20_TEST_SHORT), 0);  // off: the alias follows
    EXPECT_EQ(vector_0x200(), 0x04030201u);
    bios().a20_on = true;
    EXPECT_NE(a20_wraparound_test(A20_TEST_SHORT), 0);
    EXPECT_EQ(vector_0x200(), 0x04030201u);
    EXPECT_EQ(a20_wraparound_test(0), 0);
}

TEST_F(SetupA20Gate, DrainReadsPendingBytes)
{
    int pending = 3;
    cpu().on_in = [&](uint16_t port, int) -> uint32_t {
        if (port == 0x64)
            return pending > 0 ? 0x01 : 0x00;
        if (port == 0x60)
            pending--;
        return 0;
    };
    EXPECT_EQ(kbc_drain(), 0);
    EXPECT_EQ(pending, 0);
    cpu().on_in = [](uint16_t, int) -> uint32_t { return 0x02; };  // input buffer never empties
    EXPECT_EQ(kbc_drain(), -1);
}

}  // namespace
