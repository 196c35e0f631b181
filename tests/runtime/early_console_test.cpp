// Early console: serial bytes and polling, VGA cells, cursor and scrolling,
// the clamp to the text window, number output, warn and the fatal stop.
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/port_io.h"
#include "fakes/fake_cpu.h"

namespace {

constexpr u16 kCom1 = 0x3f8;
// Index port of the colour CRT controller; the data port is the next one up.
constexpr u16 kCrtc = 0x3d4;

// A console fixture: fake processor, default hooks, a COM1 UART whose
// transmitter is always ready, and an optional VGA text screen in a buffer
// twice the size of the text window (so a write past the window is seen).
class EarlyConsole : public ::testing::Test {
protected:
    // The console keeps its set-up in globals, so each test starts with serial and VGA both
    // switched off and turns on what it needs through use_serial and use_vga.
    void SetUp() override
    {
        fake_cpu_reset();
        port_io_use_defaults();
        early_serial_base = 0;
        vga_text_memory = nullptr;
        vga_crtc_port = 0;
        vga_columns = 0;
        vga_lines = 0;
        bp = boot_params{};
        active_boot_params = &bp;
        // The handler reads lsr at each access, so a test can change the line status after SetUp.
        // Other ports answer 0xff, as an empty bus would.
        the_fake_cpu().on_in = [this](uint16_t port, int) -> uint32_t {
            return port == kCom1 + UART_REG_LSR ? lsr : 0xff;
        };
        text.assign(2 * VGA_TEXT_WINDOW_BYTES, 0);
    }
    // bp is a member of the fixture, so the global must not keep pointing at it.
    void TearDown() override { active_boot_params = nullptr; }

    void use_serial() { early_serial_base = kCom1; }

    // An 80 x 25 screen (or other geometry) filled with 'a' + line glyphs
    // and attribute 0x07.
    void use_vga(int columns, int lines)
    {
        // Only the first half of the buffer is filled. The second half keeps its zeros, which is
        // what GeometryClampedToTheTextWindow checks.
        vga_text_memory = text.data();
        vga_crtc_port = kCrtc;
        vga_columns = columns;
        vga_lines = lines;
        for (size_t cell = 0; cell < VGA_TEXT_WINDOW_CELLS; cell++) {
            text[2 * cell] = (u8)('a' + (columns ? (cell / columns) % 26 : 0));
            text[2 * cell + 1] = 0x07;
        }
    }

    // Each cell is two bytes, glyph first and attribute second. The offset uses vga_columns, so
    // the geometry must be set before this is called.
    char cell(int x, int y) const { return (char)text[2 * ((size_t)y * vga_columns + x)]; }

    // Keeps just the writes to the data register; line status polls in the log are dropped.
    std::string serial_bytes() const
    {
        std::string out;
        for (auto &a : the_fake_cpu().port_log)
            if (a.write && a.port == kCom1 + UART_REG_DATA)
                out += (char)a.value;
        return out;
    }

    // Index and data writes stay in one list, since a data write only makes sense after the index
    // write that selects its register.
    std::vector<std::pair<uint16_t, uint32_t>> crtc_writes() const
    {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (auto &a : the_fake_cpu().port_log)
            if (a.write && (a.port == kCrtc || a.port == kCrtc + 1))
                out.emplace_back(a.port, a.value);
        return out;
    }

    // What reached the console, taken from the serial line with CR removed.
    std::string text_out() const
    {
        std::string s;
        for (char c : serial_bytes())
            if (c != '\r')
                s += c;
        return s;
    }

    boot_params bp{};
    // Ready by default, so a byte normally needs a single poll.
    uint32_t lsr = UART_LSR_THRE;
    std::vector<u8> text;
};

TEST_F(EarlyConsole, SerialSendsCarriageReturnBeforeEachLineFeed)
{
    use_serial();
    console_write("a\nb\n\n");
    EXPECT_EQ(serial_bytes(), std::string("a\r\nb\r\n\r\n"));
}

TEST_F(EarlyConsole, SerialPollsLineStatusBeforeEveryByte)
{
    use_serial();
    int busy = 3;
    // Replaces the fixture's handler: three reads say busy and the fourth says ready. The log then
    // holds four reads and one write, with a pause after each of the three busy reads.
    the_fake_cpu().on_in = [&](uint16_t port, int) -> uint32_t {
        EXPECT_EQ(port, kCom1 + UART_REG_LSR);
        return busy-- > 0 ? 0 : UART_LSR_THRE;
    };
    serial_write_char('x');
    auto &log = the_fake_cpu().port_log;
    ASSERT_EQ(log.size(), 5u);
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(log[i].write);
    EXPECT_TRUE(log[4].write);
    EXPECT_EQ(log[4].port, kCom1);
    EXPECT_EQ(log[4].value, (uint32_t)'x');
    EXPECT_EQ(the_fake_cpu().pause_count, 3u);
}

// The wait is bounded, so a missing or stuck UART cannot hang the boot. There is one pause fewer
// than polls because nothing is waited for after the last one, and the byte is sent regardless.
TEST_F(EarlyConsole, SerialGivesUpAfterPollLimitAndWritesAnyway)
{
    use_serial();
    lsr = 0; // transmitter never empties
    serial_write_char('z');
    auto &log = the_fake_cpu().port_log;
    ASSERT_EQ(log.size(), (size_t)SERIAL_POLL_LIMIT + 1);
    size_t reads = 0;
    for (size_t i = 0; i + 1 < log.size(); i++)
        reads += !log[i].write && log[i].port == kCom1 + UART_REG_LSR;
    EXPECT_EQ(reads, (size_t)SERIAL_POLL_LIMIT);
    EXPECT_EQ(the_fake_cpu().pause_count, (unsigned)SERIAL_POLL_LIMIT - 1);
    EXPECT_TRUE(log.back().write);
    EXPECT_EQ(log.back().port, kCom1);
    EXPECT_EQ(log.back().value, (uint32_t)'z');
}

TEST_F(EarlyConsole, SerialGoesThroughTheHookTable)
{
    // Static storage lets the two hooks use the list without capturing it. It is cleared because
    // it would otherwise keep entries when the test runs again in the same process.
    static std::vector<std::pair<u8, u16>> writes;
    writes.clear();
    // Reports the transmitter ready at once, so the polling ends on its first read. The replaced
    // hooks never reach the fake processor, which is why its log has to stay empty.
    port_io_hooks.read_byte = [](u16) -> u8 { return UART_LSR_THRE; };
    port_io_hooks.write_byte = [](u8 v, u16 p) { writes.emplace_back(v, p); };
    early_serial_base = 0x2f8;
    console_write("\n");
    EXPECT_EQ(writes, (std::vector<std::pair<u8, u16>>{{'\r', 0x2f8}, {'\n', 0x2f8}}));
    EXPECT_TRUE(the_fake_cpu().port_log.empty());
}

// With no serial base and no text memory set, the console must finish before it calls a hook,
// because the table holds none.
TEST_F(EarlyConsole, NothingConfiguredTouchesNoPort)
{
    port_io_hooks = port_io_table{}; // the EFI road: empty hooks
    console_write("quiet\n");
    EXPECT_TRUE(the_fake_cpu().port_log.empty());
}

TEST_F(EarlyConsole, VgaOnlyWhenNoSerialPort)
{
    use_vga(80, 25);
    console_write("hi");
    EXPECT_EQ(serial_bytes(), "");
    EXPECT_EQ(cell(0, 0), 'h');
    EXPECT_EQ(cell(1, 0), 'i');
    EXPECT_EQ(text[1], 0x07); // attributes untouched
    // The cursor is kept in the boot parameters' screen_info, so the next write continues from
    // there.
    EXPECT_EQ(bp.screen_info.orig_x, 2);
    EXPECT_EQ(bp.screen_info.orig_y, 0);
}

// x0 and y0 are the cursor the loader left behind and may lie off the screen; x1 and y1 are where
// it must be after the write. name becomes the test's suffix, so it has to be unique and made of
// letters and digits.
struct vga_case {
    const char *name;
    int columns, lines;
    int x0, y0;
    const char *input;
    int x1, y1;           // cursor afterwards
    bool scrolled;
};

void PrintTo(const vga_case &c, std::ostream *os) { *os << c.name; }

class VgaCursor : public EarlyConsole, public ::testing::WithParamInterface<vga_case> {};

TEST_P(VgaCursor, CursorAndHardwareCursor)
{
    const vga_case &c = GetParam();
    use_vga(c.columns, c.lines);
    bp.screen_info.orig_x = (u8)c.x0;
    bp.screen_info.orig_y = (u8)c.y0;
    console_write(c.input);
    EXPECT_EQ(bp.screen_info.orig_x, c.x1);
    EXPECT_EQ(bp.screen_info.orig_y, c.y1);
    unsigned pos = (unsigned)(c.y1 * c.columns + c.x1);
    auto expected = std::vector<std::pair<uint16_t, uint32_t>>{
        {kCrtc, 14}, {kCrtc + 1, pos >> 8}, {kCrtc, 15}, {kCrtc + 1, pos & 0xff}};
    EXPECT_EQ(crtc_writes(), expected);
    // After a scroll the last line is blank but for what was written after it.
    if (c.scrolled)
        EXPECT_EQ(cell(c.columns - 1, c.lines - 1), ' ');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VgaCursor,
    ::testing::Values(
        vga_case{"Empty", 80, 25, 5, 7, "", 5, 7, false},
        vga_case{"Text", 80, 25, 0, 0, "abc", 3, 0, false},
        vga_case{"LineFeed", 80, 25, 10, 3, "x\ny", 1, 4, false},
        vga_case{"WrapAtEndOfLine", 80, 25, 78, 2, "xyz", 1, 3, false},
        vga_case{"CarriageReturnIsAGlyph", 80, 25, 0, 0, "\r", 1, 0, false},
        vga_case{"LastCellScrolls", 80, 25, 79, 24, "q", 0, 24, true},
        vga_case{"LineFeedOnLastLineScrolls", 80, 25, 3, 24, "\n", 0, 24, true},
        vga_case{"CursorPastColumnsClamped", 80, 25, 200, 3, "", 79, 3, false},
        vga_case{"CursorPastLinesClamped", 80, 25, 4, 250, "", 4, 24, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EarlyConsole, ScrollMovesLinesUpAndBlanksTheLast)
{
    use_vga(80, 25);
    bp.screen_info.orig_x = 79;
    bp.screen_info.orig_y = 24;
    console_write("Q");
    // Line 24 held 'y' glyphs with the Q written at its end, now on line 23.
    EXPECT_EQ(cell(0, 0), 'b');
    EXPECT_EQ(cell(0, 22), 'x');
    EXPECT_EQ(cell(0, 23), 'y');
    EXPECT_EQ(cell(79, 23), 'Q');
    for (int x = 0; x < 80; x++)
        EXPECT_EQ(cell(x, 24), ' ') << x;
    // Attributes are the odd bytes. They must hold 0x07 everywhere, also on the blanked line, or
    // the text there would be invisible.
    for (size_t i = 1; i < 2 * 80 * 25; i += 2)
        ASSERT_EQ(text[i], 0x07) << i;
    // Nothing below the screen changed.
    EXPECT_EQ(text[2 * 80 * 25], (u8)('a' + 25 % 26));
}

// The data port has to follow the configured index port rather than a fixed 0x3d5. An empty string
// is enough, since the cursor is updated in any case.
TEST_F(EarlyConsole, MonochromeCrtcPort)
{
    use_vga(80, 25);
    vga_crtc_port = 0x3b4;
    console_write("");
    auto &log = the_fake_cpu().port_log;
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].port, 0x3b4);
    EXPECT_EQ(log[1].port, 0x3b5);
}

// screen_info from a loader can claim 255 x 255: without the clamp the
// console would write far past the 32 KiB text window.
TEST_F(EarlyConsole, GeometryClampedToTheTextWindow)
{
    use_vga(255, 255);
    // The start cell would be 254 * 255 + 254 = 65024, while the window has 16384 cells, so the
    // cursor needs clamping as well as the line count.
    bp.screen_info.orig_x = 254;
    bp.screen_info.orig_y = 254;
    // 3000 glyphs cover more than eleven lines of 255, so the write scrolls many times at the
    // bottom of the clamped screen.
    std::string lots(3000, 'w');
    lots += "\n\n\n";
    console_write(lots.c_str());
    for (size_t i = VGA_TEXT_WINDOW_BYTES; i < text.size(); i++)
        ASSERT_EQ(text[i], 0) << "write past the window at " << i;
    // 16384 cells divided by 255 columns leave 64 whole lines, so the last usable line is 63. The
    // final line feeds put the cursor at column 0 of it.
    int lines = VGA_TEXT_WINDOW_CELLS / 255;
    EXPECT_LT(bp.screen_info.orig_y, lines);
    EXPECT_EQ(bp.screen_info.orig_y, lines - 1);
    EXPECT_EQ(bp.screen_info.orig_x, 0);
}

TEST_F(EarlyConsole, NoVgaWithZeroLinesOrColumns)
{
    for (auto geo : {std::pair{80, 0}, std::pair{0, 25}}) {
        // SetUp runs again for each pair, so the port log and cursor of the first pass cannot
        // affect the second.
        SetUp();
        // A valid screen is set first, with text memory and CRTC port, so the zero dimension is
        // the only thing left that can switch VGA output off.
        use_vga(80, 25);
        vga_columns = geo.first;
        vga_lines = geo.second;
        console_write("x");
        EXPECT_TRUE(crtc_writes().empty());
        EXPECT_EQ(bp.screen_info.orig_x, 0);
    }
}

// min_digits is a minimum: shorter numbers are padded with leading zeros, longer ones are printed
// in full.
struct number_case {
    u64 value;
    unsigned base;
    int min_digits;
    const char *expected;
};

void PrintTo(const number_case &c, std::ostream *os)
{
    *os << c.value << " base " << c.base << " min " << c.min_digits;
}

class ConsoleNumber : public EarlyConsole, public ::testing::WithParamInterface<number_case> {};

TEST_P(ConsoleNumber, Digits)
{
    use_serial();
    const number_case &c = GetParam();
    console_write_number(c.value, c.base, c.min_digits);
    EXPECT_EQ(text_out(), c.expected);
}

// Zero prints one digit even with a minimum of 0. The largest 64-bit value needs 20 digits in base
// 10, and base 36 runs up to 'z' for 35.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleNumber,
    ::testing::Values(number_case{255, 16, 4, "00ff"}, number_case{0, 10, 1, "0"},
                      number_case{0, 10, 0, "0"}, number_case{255, 16, 1, "ff"},
                      number_case{16, 16, 1, "10"}, number_case{15, 16, 2, "0f"},
                      number_case{~0ull, 16, 1, "ffffffffffffffff"},
                      number_case{~0ull, 10, 1, "18446744073709551615"},
                      number_case{5, 2, 8, "00000101"}, number_case{35, 36, 1, "z"},
                      number_case{36, 36, 1, "10"}, number_case{1234567, 10, 3, "1234567"}));

// Hexadecimal output has a fixed width of 16 digits, so addresses line up; decimal output is not
// padded.
TEST_F(EarlyConsole, HexAndDecimal)
{
    use_serial();
    console_write_hex(1);
    console_write(" ");
    console_write_hex(0xdeadbeefcafe);
    console_write(" ");
    console_write_decimal(1000);
    EXPECT_EQ(text_out(), "0000000000000001 0000deadbeefcafe 1000");
}

// The requested 500 digits are limited to 79. The final 7 shows that the limit costs only leading
// zeros and never the digits of the value.
TEST_F(EarlyConsole, NumberWidthCappedAtBufferCapacity)
{
    use_serial();
    console_write_number(7, 10, 500);
    std::string out = text_out();
    EXPECT_EQ(out.size(), 79u);
    EXPECT_EQ(out.back(), '7');
}

// Two line feeds on each side set the message apart; each appears as CR LF on the serial line.
TEST_F(EarlyConsole, WarnFraming)
{
    use_serial();
    warn("careful");
    EXPECT_EQ(serial_bytes(), "\r\n\r\ncareful\r\n\r\n");
}

TEST_F(EarlyConsole, BootFatalFramesMessageAndHalts)
{
    use_serial();
    use_vga(80, 25);
    halt_trap &trap = the_halt_trap();
    // boot_fatal does not return, so the armed fake HLT jumps back here and setjmp yields a
    // non-zero value, which skips the block. setjmp has to run first, as the jump needs a filled
    // env.
    if (setjmp(trap.env) == 0) {
        trap.armed = true;
        boot_fatal("x");
        FAIL() << "boot_fatal returned";
    }
    EXPECT_EQ(serial_bytes(), "\r\n\r\nx\r\n\r\n -- System halted");
    EXPECT_EQ(the_fake_cpu().hlt_count, 1u);
    // On screen: x on line 2, the trailer on line 4, no final line feed.
    EXPECT_EQ(cell(0, 2), 'x');
    EXPECT_EQ(cell(0, 4), ' ');
    EXPECT_EQ(cell(1, 4), '-');
    EXPECT_EQ(bp.screen_info.orig_y, 4);
    // The trailer " -- System halted" is 17 characters long and starts at column 0.
    EXPECT_EQ(bp.screen_info.orig_x, 17);
}

TEST_F(EarlyConsole, BootFatalKeepsHaltingAfterWakeUps)
{
    halt_trap &trap = the_halt_trap();
    // An interrupt can wake a halted processor, so boot_fatal has to halt in a loop. The trap
    // stays unarmed for two halts, which return to the caller, and is armed from within the third.
    the_fake_cpu().on_hlt = [&] {
        if (the_fake_cpu().hlt_count == 3)
            trap.armed = true; // two HLTs return; the third ends the test
    };
    if (setjmp(trap.env) == 0) {
        boot_fatal("silent");
        FAIL() << "boot_fatal returned";
    }
    EXPECT_EQ(the_fake_cpu().hlt_count, 3u);
    EXPECT_TRUE(the_fake_cpu().port_log.empty()); // no console configured
}

} // namespace
