// TDX guest calls over the simulated TDX module: detection, port I/O through
// TDVMCALL, the stop of a failed TDVMCALL and the acceptance walk.
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "boot/bootparam.h"
#include "confidential/tdx/tdx.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/port_io.h"
#include "fakes/fake_cpu.h"
#include "fakes/fake_hypervisor.h"
#include "fakes/fake_tdx_module.h"

namespace {

constexpr uint16_t COM1 = 0x3f8;

class TdxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hypervisor_reset();
        fake_tdx_module_reset();
        port_io_use_defaults();
        early_serial_base = 0;
        vga_columns = vga_lines = 0;
        console.clear();
        fake_cpu &cpu = the_fake_cpu();
        cpu.on_in = [](uint16_t port, int) -> uint32_t { return port == COM1 + 5 ? 0x20 : 0x5a; };
        cpu.on_out = [this](uint16_t port, uint32_t value, int width) {
            if (port == COM1 && width == 1)
                console.push_back((char)value);
        };
    }
    void TearDown() override { port_io_use_defaults(); }

    // Runs f; true when it ended in a halt.
    bool halts(const std::function<void()> &f)
    {
        halt_trap &trap = the_halt_trap();
        if (setjmp(trap.env) == 0) {
            trap.armed = true;
            f();
            trap.armed = false;
            return false;
        }
        return true;
    }

    std::string console;
};

// ---- detection ----

struct detect_case {
    const char *name;
    uint32_t ebx, edx, ecx;
    bool tdx;
};

void PrintTo(const detect_case &c, std::ostream *os) { *os << c.name; }

class TdxDetect : public TdxTest, public ::testing::WithParamInterface<detect_case> {};

TEST_P(TdxDetect, SwitchesThePortHooksOnlyForTheExactVendorText)
{
    const detect_case &c = GetParam();
    fake_cpuid_tdx_leaf(c.ebx, c.edx, c.ecx);
    tdx_detect_guest();
    if (c.tdx) {
        EXPECT_EQ(port_io_hooks.read_byte, &tdx_port_inb);
        EXPECT_EQ(port_io_hooks.write_byte, &tdx_port_outb);
        EXPECT_EQ(port_io_hooks.write_word, &tdx_port_outw);
    } else {
        EXPECT_EQ(port_io_hooks.read_byte, &port_inb);
        EXPECT_EQ(port_io_hooks.write_byte, &port_outb);
        EXPECT_EQ(port_io_hooks.write_word, &port_outw);
    }
}

// "Inte" "lTDX" "    " as little-endian words.
INSTANTIATE_TEST_SUITE_P(Leaf21, TdxDetect,
    ::testing::Values(detect_case{"tdx_guest", 0x65746e49, 0x5844546c, 0x20202020, true},
                      detect_case{"ecx_not_blanks", 0x65746e49, 0x5844546c, 0x00000000, false},
                      detect_case{"edx_ecx_swapped", 0x65746e49, 0x20202020, 0x5844546c, false},
                      detect_case{"one_letter_off", 0x65746e49, 0x5844546d, 0x20202020, false},
                      detect_case{"leaf_absent", 0, 0, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- port I/O ----

TEST_F(TdxTest, PortWritesAreTdvmcallsOfThePortSubFunction)
{
    tdx_port_outb(0x41, COM1);
    tdx_port_outw(0xbeef, 0x1234);
    const auto &calls = the_fake_tdx_module().calls;
    ASSERT_EQ(calls.size(), 2u);
    struct expect {
        uint64_t r12, r14, r15;
    } e[2] = {{1, COM1, 0x41}, {2, 0x1234, 0xbeef}};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].rax, 0u);      // TDVMCALL
        EXPECT_EQ(calls[i].rcx, 0xffccu); // RDX, RBX, RSI, RDI, R8-R15 exposed
        EXPECT_EQ(calls[i].r10, 0u);      // standard call
        EXPECT_EQ(calls[i].r11, 30u);
        EXPECT_EQ(calls[i].r12, e[i].r12);
        EXPECT_EQ(calls[i].r13, 1u); // out
        EXPECT_EQ(calls[i].r14, e[i].r14);
        EXPECT_EQ(calls[i].r15, e[i].r15);
    }
    EXPECT_TRUE(the_fake_cpu().port_log.empty()) << "no I/O instruction in a TDX guest";
}

TEST_F(TdxTest, PortReadGivesTheValueOr0xffOnAHypervisorError)
{
    the_fake_tdx_module().port_error = [](uint16_t port, bool) -> uint64_t { return port == 0x61 ? 1 : 0; };
    EXPECT_EQ(tdx_port_inb(0x60), 0x5a);
    EXPECT_EQ(tdx_port_inb(0x61), 0xff);
    const auto &calls = the_fake_tdx_module().calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].r11, 30u);
    EXPECT_EQ(calls[0].r12, 1u);
    EXPECT_EQ(calls[0].r13, 0u); // in
    EXPECT_EQ(calls[0].r14, 0x60u);
    EXPECT_EQ(calls[0].r15, 0u);
}

TEST_F(TdxTest, PortWriteErrorsAreIgnored)
{
    the_fake_tdx_module().port_error = [](uint16_t, bool) -> uint64_t { return 1; };
    EXPECT_FALSE(halts([] { tdx_port_outb(1, 0x80); tdx_port_outw(1, 0x80); }));
    EXPECT_EQ(the_fake_tdx_module().calls.size(), 2u);
}

TEST_F(TdxTest, TheEarlyConsoleReachesTheSerialPortThroughTheModule)
{
    fake_cpuid_tdx_guest();
    tdx_detect_guest();
    early_serial_base = COM1;
    console_write("ok");
    EXPECT_EQ(console, "ok");
    EXPECT_TRUE(the_fake_cpu().port_log.empty());
}

// ---- a TDCALL that the module fails ----

// The message still reaches the screen, which needs no port.
TEST_F(TdxTest, AFailedTdvmcallStopsWithItsMessage)
{
    static boot_params bp;
    static uint16_t screen[80 * 25];
    bp = {};
    for (uint16_t &cell : screen)
        cell = 0x0720;
    active_boot_params = &bp;
    vga_text_memory = (u8 *)screen;
    vga_columns = 80;
    vga_lines = 25;
    the_fake_tdx_module().fail_status = 0x8000000000000000ull;
    tdx_module_args args = {};
    EXPECT_TRUE(halts([&] { __tdx_hypercall(&args); }));
    active_boot_params = nullptr;
    vga_columns = vga_lines = 0;
    std::string text;
    for (uint16_t cell : screen)
        text.push_back((char)(cell & 0xff));
    EXPECT_NE(text.find("TDVMCALL failed. TDX module bug?"), std::string::npos);
    EXPECT_NE(text.find(" -- System halted"), std::string::npos);
    EXPECT_EQ(the_fake_tdx_module().calls.size(), 1u);
}

// The fatal message of a failed port write must not go out through the
// failing port write again: one call, then the halt.
TEST_F(TdxTest, AFailedTdvmcallOnTheConsolePathHaltsAfterOneCall)
{
    fake_cpuid_tdx_guest();
    tdx_detect_guest();
    early_serial_base = COM1;
    fake_tdx_module &m = the_fake_tdx_module();
    m.fail_status = 0x8000000000000000ull;
    m.call_limit = 50;
    EXPECT_TRUE(halts([] { console_write("x"); }));
    EXPECT_EQ(m.calls.size(), 1u);
    EXPECT_EQ(the_fake_cpu().hlt_count, 1u);
    EXPECT_TRUE(the_fake_cpu().port_log.empty()) << "a plain I/O instruction would trap in a TDX guest";
}

TEST_F(TdxTest, TheHypercallReturnsR10AndLeavesTheOutputsInTheRecord)
{
    the_fake_tdx_module().port_error = [](uint16_t, bool) -> uint64_t { return 7; };
    tdx_module_args args = {};
    args.r11 = 30;
    args.r12 = 1;
    args.r14 = 0x70;
    EXPECT_EQ(__tdx_hypercall(&args), 7u);
    EXPECT_EQ(args.rcx, 0xffccu);
    EXPECT_EQ(args.r10, 7u);
}

// ---- acceptance ----

using accept_log = std::vector<fake_tdx_module::accept_request>;

struct accept_case {
    const char *name;
    uint64_t start, end;
    std::function<bool(uint64_t, unsigned)> refuse;
    bool result;
    accept_log expected; // every request, in order
};

constexpr uint64_t K4 = 0x1000, M2 = 0x200000, G1 = 0x40000000;

accept_log run_of(uint64_t start, uint64_t count, uint64_t size, unsigned level)
{
    accept_log log;
    for (uint64_t i = 0; i < count; i++)
        log.push_back({start + i * size, level, true});
    return log;
}

accept_log join(std::initializer_list<accept_log> parts)
{
    accept_log all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

void PrintTo(const accept_case &c, std::ostream *os) { *os << c.name; }

class TdxAccept : public TdxTest, public ::testing::WithParamInterface<accept_case> {};

TEST_P(TdxAccept, WalksWithTheLargestPageThatFits)
{
    const accept_case &c = GetParam();
    the_fake_tdx_module().refuse = c.refuse;
    EXPECT_EQ(tdx_accept_memory(c.start, c.end), c.result);
    const accept_log &got = the_fake_tdx_module().accepts;
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].address, c.expected[i].address);
        EXPECT_EQ(got[i].level, c.expected[i].level);
        EXPECT_EQ(got[i].taken, c.expected[i].taken);
    }
    for (const tdcall_regs &r : the_fake_tdx_module().calls) {
        EXPECT_EQ(r.rax, 6u);
        EXPECT_EQ(r.rdx | r.r8 | r.r9 | r.r10 | r.r11, 0u) << "only RCX carries an input";
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, TdxAccept,
    ::testing::Values(
        accept_case{"one_gib_then_two_mib", G1, 2 * G1 + M2, nullptr, true,
                    {{G1, 2, true}, {2 * G1, 1, true}}},
        accept_case{"small_pages_below_two_mib", K4, M2, nullptr, true, run_of(K4, 511, K4, 0)},
        accept_case{"gib_refused_goes_on_in_two_mib", G1, 3 * G1,
                    [](uint64_t a, unsigned l) { return a == G1 && l == 2; }, true,
                    join({{{G1, 2, false}}, run_of(G1, 512, M2, 1), {{2 * G1, 2, true}}})},
        accept_case{"two_mib_refused_falls_back_to_small_pages", M2, 2 * M2,
                    [](uint64_t, unsigned l) { return l == 1; }, true,
                    join({{{M2, 1, false}}, run_of(M2, 512, K4, 0)})},
        accept_case{"small_page_refused_fails", 0, 3 * K4, [](uint64_t a, unsigned) { return a == K4; }, false,
                    {{0, 0, true}, {K4, 0, false}}},
        accept_case{"start_not_page_aligned", 0x1800, 0x3000, nullptr, false, {}},
        accept_case{"less_than_a_page_left", 0x2000, 0x2800, nullptr, false, {}},
        accept_case{"tail_shorter_than_a_page", 0x2000, 0x3800, nullptr, false, {{0x2000, 0, true}}},
        accept_case{"empty_range", 0x5000, 0x5000, nullptr, true, {}},
        accept_case{"end_below_start", 0x6000, 0x5000, nullptr, true, {}},
        accept_case{"last_gib_of_the_address_space", ~0ull - G1 + 1, ~0ull, nullptr, false,
                    join({{{~0ull - G1 + 1, 1, true}}, run_of(~0ull - G1 + 1 + M2, 510, M2, 1),
                          run_of(~0ull - M2 + 1, 511, K4, 0)})}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
