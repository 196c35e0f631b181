// The setup program's formatter and console output.
#include <cstdarg>
#include <string>

#include "setup/tty.h"
#include "setup_fixture.h"

namespace {

std::string fmt(const char *f, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, f);
    int n = host_vsprintf(buf, f, ap);
    va_end(ap);
    EXPECT_EQ((size_t)n, strlen(buf));
    return buf;
}

int bounded(char *buf, u32 size, const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    int n = vsprintf_bounded(buf, size, f, ap);
    va_end(ap);
    return n;
}

struct FormatCase {
    std::string got;
    const char *want;
};

TEST(SetupFormatter, Conversions)
{
    const FormatCase cases[] = {
        {fmt("%5d", -42), "  -42"},
        {fmt("%-5d|", -42), "-42  |"},
        {fmt("%05d", -42), "-0042"},
        {fmt("%+d", 7), "+7"},
        {fmt("% d", 7), " 7"},
        {fmt("%#x", 255), "0xff"},
        {fmt("%#X", 255), "0XFF"},
        {fmt("%#o", 8), "010"},
        {fmt("%x", 0xdeadbeefu), "deadbeef"},
        {fmt("%u", 0xffffffffu), "4294967295"},
        {fmt("%d", (int)0x80000000), "-2147483648"},
        {fmt("%p", (void *)0x1234), "00001234"},
        {fmt("%.3s", "abcdef"), "abc"},
        {fmt("%6s|%-6s|", "ab", "cd"), "    ab|cd    |"},
        {fmt("%-4c|", 'z'), "z   |"},
        {fmt("%3c", 'z'), "  z"},
        {fmt("%hd", 0x18000), "-32768"},
        {fmt("%hu", 0x18000), "32768"},
        {fmt("%ld %lu", -1L, 5UL), "-1 5"},
        {fmt("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |"},
        {fmt("%*d|", -3, 9), "9  |"},
        {fmt("%.5d", 42), "00042"},
        {fmt("%.*d", -2, 42), "42"},
        {fmt("%.0d", 0), "0"},
        {fmt("%q"), "%q"},
        {fmt("100%"), "100%"},
        {fmt("%%"), "%"},
        {fmt("%d:%d ", 0, 31), "0:31 "},
        {fmt("i%d86", 6), "i686"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(SetupFormatter, CountConversionStoresCharactersSoFar)
{
    int n = -1;
    EXPECT_EQ(fmt("abc%nde", &n), "abcde");
    EXPECT_EQ(n, 3);
}

TEST(SetupFormatter, FormatNumberReturnsTheEnd)
{
    char buf[32];
    char *end = format_number(buf, 255, 16, 6, -1, FMT_SPECIAL | FMT_SMALL | FMT_ZEROPAD);
    *end = 0;
    EXPECT_STREQ(buf, "0x00ff");
}

TEST(SetupFormatter, BoundedFormatterStopsAtItsBuffer)
{
    char buf[8];
    memset(buf, 'X', sizeof(buf));
    EXPECT_EQ(bounded(buf, 5, "%s", "abcdefgh"), 4);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], 'X');
}

class SetupConsole : public SetupTest {};

TEST_F(SetupConsole, LineFeedGoesOutAsCrLfOnBothOutputs)
{
    early_serial_base = 0x3f8;
    tty_puts("a\nb");
    EXPECT_EQ(bios().teletype, "a\r\nb");
    EXPECT_EQ(bios().serial, "a\r\nb");
    // Teletype: AH=0Eh, BX=7, CX=1, interrupts off, carry preset.
    const bios_regs &r = bios().calls.at(0).second;
    EXPECT_EQ(r.ah, 0x0e);
    EXPECT_EQ(r.bx, 0x0007);
    EXPECT_EQ(r.cx, 0x0001);
    EXPECT_EQ(r.eflags, X86_EFLAGS_CF);
}

TEST_F(SetupConsole, WithoutSerialOnlyTheBiosWrites)
{
    tty_puts("x");
    EXPECT_EQ(bios().teletype, "x");
    EXPECT_EQ(bios().serial, "");
}

TEST_F(SetupConsole, LongPrintfIsCutToItsStaticBuffer)
{
    std::string big(3000, 'q');
    int n = tty_printf("%s%s", big.c_str(), "tail");
    EXPECT_EQ(n, (int)TTY_PRINTF_BUFFER - 1);
    EXPECT_EQ(bios().teletype, std::string(TTY_PRINTF_BUFFER - 1, 'q'));
}

}  // namespace
