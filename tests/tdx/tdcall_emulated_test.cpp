// The image's TDCALL wrappers and TDX port I/O, as pm.elf holds them, under
// Unicorn: which registers each wrapper loads, writes back, keeps and clears,
// and the stop of a failed TDVMCALL on the console path.
#include <gtest/gtest.h>

#include <cstring>

#include "emu64.h"

namespace {

constexpr uint64_t LOAD = 0x100000;
constexpr uint64_t RECORD = emu64::DATA;

// tdx_module_args field order.
enum field { RCX, RDX, R8, R9, R10, R11, R12, R13, R14, R15, RBX, RDI, RSI, FIELDS };

uint64_t emu_field(const emu64_regs &r, int f)
{
    const uint64_t v[FIELDS] = {r.rcx, r.rdx, r.r8, r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rbx, r.rdi, r.rsi};
    return v[f];
}

void set_emu_field(emu64_regs &r, int f, uint64_t v)
{
    uint64_t *p[FIELDS] = {&r.rcx, &r.rdx, &r.r8, &r.r9, &r.r10, &r.r11, &r.r12, &r.r13, &r.r14, &r.r15, &r.rbx, &r.rdi, &r.rsi};
    *p[f] = v;
}

uint64_t in_value(int f) { return 0x1100 + f; }
uint64_t out_value(int f) { return 0xa500 + f; }

// The caller's registers: each its own value, so that a wrapper that loads,
// keeps or clears the wrong one shows.
emu64_regs caller_regs(uint64_t leaf)
{
    emu64_regs r;
    uint64_t *f = &r.rax;
    for (int i = 0; i < 16; i++)
        f[i] = 0xc0de0000 + i;
    r.rdi = leaf;
    r.rsi = RECORD;
    return r;
}

class TdcallEmulated : public ::testing::Test {
protected:
    emu64 e{TDX_TEST_PM_ELF, LOAD};

    void write_record(const uint64_t (&v)[FIELDS]) { e.write(RECORD, v, sizeof(v)); }
    void read_record(uint64_t (&v)[FIELDS]) { e.read(RECORD, v, sizeof(v)); }
    void write_in_record()
    {
        uint64_t v[FIELDS];
        for (int f = 0; f < FIELDS; f++)
            v[f] = in_value(f);
        write_record(v);
    }
    // The module answers by changing every register it may change (all but
    // RSP and RBP, which are never exposed).
    void module_changes_everything(uint64_t status, emu64_regs *seen)
    {
        e.on_tdcall = [=](emu64_regs &r) {
            *seen = r;
            uint64_t *f = &r.rax;
            for (int i = 0; i < 16; i++)
                if (&f[i] != &r.rsp && &f[i] != &r.rbp)
                    f[i] = 0xdead0000 + i;
            for (int g = 0; g < FIELDS; g++)
                set_emu_field(r, g, out_value(g));
            r.rax = status;
        };
    }
};

TEST_F(TdcallEmulated, SavedRetLoadsAndReturnsAllThirteenKeepsTheCallersAndClearsTheRest)
{
    write_in_record();
    emu64_regs seen{};
    module_changes_everything(0x55, &seen);
    emu64_regs before = caller_regs(6);
    ASSERT_TRUE(e.call(e.sym("__tdcall_saved_ret"), before));
    ASSERT_EQ(e.tdcall_count, 1u);

    EXPECT_EQ(seen.rax, 6u);
    for (int f = 0; f < FIELDS; f++)
        EXPECT_EQ(emu_field(seen, f), in_value(f)) << "input field " << f;

    uint64_t rec[FIELDS];
    read_record(rec);
    for (int f = 0; f < FIELDS; f++)
        EXPECT_EQ(rec[f], out_value(f)) << "output field " << f;

    emu64_regs after = e.regs();
    EXPECT_EQ(after.rax, 0x55u);
    EXPECT_EQ(after.rbx, before.rbx);
    EXPECT_EQ(after.rbp, before.rbp);
    EXPECT_EQ(after.r12, before.r12);
    EXPECT_EQ(after.r13, before.r13);
    EXPECT_EQ(after.r14, before.r14);
    EXPECT_EQ(after.r15, before.r15);
    EXPECT_EQ(after.rsp, emu64::STACK_TOP);
    for (uint64_t v : {after.rcx, after.rdx, after.r8, after.r9, after.r10, after.r11, after.rdi})
        EXPECT_EQ(v, 0u) << "a register of the call left standing";
}

TEST_F(TdcallEmulated, TdcallLoadsTheLowSixAndWritesNothingBack)
{
    write_in_record();
    emu64_regs seen{};
    module_changes_everything(0x77, &seen);
    emu64_regs before = caller_regs(6);
    ASSERT_TRUE(e.call(e.sym("__tdcall"), before));

    EXPECT_EQ(seen.rax, 6u);
    for (int f = RCX; f <= R11; f++)
        EXPECT_EQ(emu_field(seen, f), in_value(f)) << "input field " << f;
    EXPECT_EQ(seen.r12, before.r12) << "R12 and above are not inputs";
    EXPECT_EQ(seen.rbx, before.rbx);

    uint64_t rec[FIELDS];
    read_record(rec);
    for (int f = 0; f < FIELDS; f++)
        EXPECT_EQ(rec[f], in_value(f)) << "field " << f << " written back";
    EXPECT_EQ(e.reg(UC_X86_REG_RAX), 0x77u);
}

// The module may hand back another RSI: the outputs still land in the
// caller's record, and only the low six.
TEST_F(TdcallEmulated, TdcallRetWritesTheLowSixIntoTheCallersRecord)
{
    write_in_record();
    emu64_regs seen{};
    module_changes_everything(0, &seen);
    ASSERT_TRUE(e.call(e.sym("__tdcall_ret"), caller_regs(6)));

    uint64_t rec[FIELDS];
    read_record(rec);
    for (int f = 0; f < FIELDS; f++)
        EXPECT_EQ(rec[f], f <= R11 ? out_value(f) : in_value(f)) << "field " << f;
}

// tdx_port_outb as compiled: a zero-filled record but for the port request.
TEST_F(TdcallEmulated, PortWriteHandsTheModuleOnlyThePortRequest)
{
    emu64_regs seen{};
    e.on_tdcall = [&](emu64_regs &r) {
        seen = r;
        r.rax = 0;
        r.r10 = 0;
    };
    emu64_regs r = caller_regs(0);
    r.rdi = 0x41;  // value
    r.rsi = 0x3f8; // port
    ASSERT_TRUE(e.call(e.sym("_Z13tdx_port_outbht"), r));
    ASSERT_EQ(e.tdcall_count, 1u);
    EXPECT_EQ(seen.rax, 0u);
    EXPECT_EQ(seen.rcx, 0xffccu);
    EXPECT_EQ(seen.r10, 0u);
    EXPECT_EQ(seen.r11, 30u);
    EXPECT_EQ(seen.r12, 1u);
    EXPECT_EQ(seen.r13, 1u);
    EXPECT_EQ(seen.r14, 0x3f8u);
    EXPECT_EQ(seen.r15, 0x41u);
    for (uint64_t v : {seen.rdx, seen.r8, seen.r9, seen.rbx, seen.rdi, seen.rsi})
        EXPECT_EQ(v, 0u) << "a field the request does not use";
    EXPECT_EQ(e.io_instructions, 0u);
}

// With the serial console behind TDVMCALL, a failed call's fatal message
// must not go through the failing call again: one call, then the halt.
TEST_F(TdcallEmulated, FailedTdvmcallOnTheConsolePathHaltsAfterOneCall)
{
    uint64_t hooks[3] = {e.sym("_Z12tdx_port_inbt"), e.sym("_Z13tdx_port_outbht"), e.sym("_Z13tdx_port_outwtt")};
    e.write(e.sym("port_io_hooks"), hooks, sizeof(hooks));
    int32_t serial = 0x3f8;
    e.write(e.sym("early_serial_base"), &serial, sizeof(serial));
    e.on_tdcall = [](emu64_regs &r) { r.rax = 0x8000000000000000ull; };
    emu64_regs r = caller_regs(0);
    r.rdi = 0x41;
    r.rsi = 0x3f8;
    EXPECT_FALSE(e.call(e.sym("_Z13tdx_port_outbht"), r));
    EXPECT_TRUE(e.halted);
    EXPECT_EQ(e.tdcall_count, 1u);
    EXPECT_EQ(e.io_instructions, 0u) << "an I/O instruction traps in a TDX guest";
}

// The image's acceptance dispatch in a TDX guest reaches the TDX walk (not
// a stand-in): one 1 GiB and one 2 MiB accept.
TEST_F(TdcallEmulated, TheImagesAcceptanceDispatchUsesTheTdxWalk)
{
    e.on_cpuid = [](emu64_regs &r) {
        bool tdx = (uint32_t)r.rax == 0x21 && (uint32_t)r.rcx == 0;
        r.rax = 0;
        r.rbx = tdx ? 0x65746e49 : 0; // "Inte"
        r.rdx = tdx ? 0x5844546c : 0; // "lTDX"
        r.rcx = tdx ? 0x20202020 : 0; // "    "
    };
    std::vector<std::pair<uint64_t, uint64_t>> calls; // (leaf, RCX)
    e.on_tdcall = [&](emu64_regs &r) {
        calls.push_back({r.rax, r.rcx});
        r.rax = 0;
    };
    emu64_regs r = caller_regs(0);
    r.rdi = 0x40000000;
    r.rsi = 0x80200000;
    ASSERT_TRUE(e.call(e.sym("_Z22platform_accept_memorymm"), r));
    EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{6, 0x40000000 | 2}, {6, 0x80000000 | 1}}));
}

} // namespace
