// The two option searches over a line in host memory, and the boot wrappers
// over active_boot_params.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"

namespace {

// The searches take the line's address as a 64-bit integer. Going through uptr converts the
// pointer at its own width before it is widened.
u64 addr_of(const char *s) { return (u64)(uptr)s; }

// result is the full length of the value, even when bufsize holds less of it, and -1 when no such
// option is found. buffer is what the caller's buffer must then read as.
struct value_case {
    const char *line;
    const char *option;
    int bufsize;
    int result;
    const char *buffer;
};

class FindOption : public ::testing::TestWithParam<value_case> {};

TEST_P(FindOption, ValueAndLength)
{
    const value_case &c = GetParam();
    char buf[64];
    // The fill has no NUL, so the cases that expect "" pass only if the search itself writes a
    // terminator, even when it returns -1.
    memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(cmdline_find_option(addr_of(c.line), c.option, buf, c.bufsize), c.result);
    EXPECT_STREQ(buf, c.buffer);
    // The byte just past the size passed in is a guard. bufsize has to stay below 64 for this
    // index to lie inside buf; the largest case uses 32.
    EXPECT_EQ(buf[c.bufsize], 'Z') << "wrote past the buffer";
}

// Length and copy differ when the buffer is short: "serial,ttyS0,115200" has 19 characters, but 16
// bytes hold 15 of them and the NUL, which gives "serial,ttyS0,11". With one byte there is room
// for the NUL only. The literals are split after \x01 and \xa0 because the c of "console" is a hex
// digit and would be taken into the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOption,
    ::testing::Values(
        value_case{"console=ttyS0 console=tty1", "console", 32, 4, "tty1"},        // last wins
        value_case{"a=long_value a=s", "a", 32, 1, "s"},                           // replaced completely
        value_case{"a=xyz a=", "a", 32, 0, ""},                                    // last is empty
        value_case{"earlyprintk=serial,ttyS0,115200", "earlyprintk", 16, 19, "serial,ttyS0,11"},
        value_case{"console=abc", "console", 1, 3, ""},
        value_case{"noconsole=1", "console", 32, -1, ""},
        value_case{"xconsole=1 consoleblank=0", "console", 32, -1, ""},
        value_case{"console", "console", 32, -1, ""},                              // bare word
        value_case{"acpi=", "acpi", 32, 0, ""},
        value_case{"acpi= off", "acpi", 32, 0, ""},
        value_case{"console=a=b", "console", 32, 3, "a=b"},
        value_case{"   console=z   ", "console", 32, 1, "z"},
        value_case{"x\tconsole=1\nfoo", "console", 32, 1, "1"},                   // tab, LF separate
        value_case{"\x01" "console=2\x1f", "console", 32, 1, "2"},                 // control bytes too
        value_case{"x\xa0" "console=1", "console", 32, -1, ""},                    // 0xa0 does not
        value_case{"console=v\xa0w", "console", 32, 3, "v\xa0w"},
        value_case{"", "console", 32, -1, ""}));

// A size of zero leaves no room even for the terminator, so a null buffer must be left alone while
// the length is still counted.
TEST(FindOptionEdges, ZeroBufsizeWritesNothingAndCounts)
{
    const char *line = "console=abc";
    EXPECT_EQ(cmdline_find_option(addr_of(line), "console", nullptr, 0), 3);
}

// Address 0 means there is no line. The buffer then keeps its old content, unlike a search through
// a line that lacks the option, which leaves an empty string.
TEST(FindOptionEdges, NoCommandLine)
{
    char buf[8] = "keep";
    EXPECT_EQ(cmdline_find_option(0, "console", buf, sizeof(buf)), -1);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(cmdline_find_option_bool(0, "nokaslr"), -1);
}

// result is the position of the word counted from 1, so that 0 can mean absent. In "foo nokaslr"
// the n is the fifth character, hence 5.
struct bool_case {
    const char *line;
    const char *option;
    int result;
};

class FindBool : public ::testing::TestWithParam<bool_case> {};

TEST_P(FindBool, Position)
{
    const bool_case &c = GetParam();
    EXPECT_EQ(cmdline_find_option_bool(addr_of(c.line), c.option), c.result);
}

// A match needs a separator or an end of the line on both sides. An '=' after the word spoils it,
// yet an option that itself contains '=', such as "mem_encrypt=on", is compared as one word. Here
// the first match counts, whereas the value search takes the last.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindBool,
    ::testing::Values(
        bool_case{"foo nokaslr", "nokaslr", 5},
        bool_case{"nokaslrx", "nokaslr", 0},
        bool_case{"nokaslr", "nokaslr", 1},
        bool_case{"xnokaslr", "nokaslr", 0},
        bool_case{"nokaslr=1", "nokaslr", 0},
        bool_case{"nokasl", "nokaslr", 0},
        bool_case{"noka nokaslr", "nokaslr", 6},                       // a prefix word hides nothing
        bool_case{"no5 no5lvl", "no5lvl", 5},
        bool_case{"nokaslr a nokaslr", "nokaslr", 1},                  // first wins
        bool_case{"mem_encrypt=onx", "mem_encrypt=on", 0},
        bool_case{"a mem_encrypt=on b", "mem_encrypt=on", 3},
        bool_case{"\tnokaslr", "nokaslr", 2},
        bool_case{"a\nnokaslr\x01", "nokaslr", 3},
        bool_case{"a\xa0nokaslr", "nokaslr", 0},
        bool_case{"debug=1", "debug", 0},
        bool_case{"", "nokaslr", 0}));

// A line without NUL ends at its 16-byte-aligned start plus 64 KiB: the
// scan reads nothing beyond (ASan checks that the block is not overrun).
class ScanLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The alignment makes the block's first byte the aligned start of the scan, so the scan
        // limit falls exactly on the block's end and one read too many leaves the allocation.
        block = (char *)aligned_alloc(0x10000, CMDLINE_SCAN_LIMIT);
        ASSERT_NE(block, nullptr);
        // With no NUL in the block, only the limit can end a scan.
        memset(block, 'a', CMDLINE_SCAN_LIMIT);
        block[3] = ' ';
    }
    // This also runs when the allocation check in SetUp fails; free accepts the null pointer left
    // then.
    void TearDown() override { free(block); }
    // Places text so that it ends at the last byte of the block.
    void put_at_end(const std::string &text)
    {
        // size() leaves out the terminator, so the block stays without a NUL.
        memcpy(block + CMDLINE_SCAN_LIMIT - text.size(), text.data(), text.size());
    }
    // Starting five bytes in shows that the limit counts from the aligned start, not from the
    // line: only CMDLINE_SCAN_LIMIT - 5 bytes can be seen.
    u64 line() const { return addr_of(block + 5); }
    char *block = nullptr;
};

// The scan stops before it meets a separator or NUL after the word, so the word is never
// confirmed.
TEST_F(ScanLimit, BoolWordEndingAtTheLimitIsNotFound)
{
    put_at_end(" nokaslr");
    EXPECT_EQ(cmdline_find_option_bool(line(), "nokaslr"), 0);
}

TEST_F(ScanLimit, BoolWordFollowedByBlankBeforeTheLimit)
{
    put_at_end(" nokaslr ");
    // The n lies 8 bytes before the block's end, the line starts at offset 5, and positions count
    // from 1. For a limit of 65536 that makes 65524.
    int expected = (int)(CMDLINE_SCAN_LIMIT - 8 - 5 + 1);
    EXPECT_EQ(cmdline_find_option_bool(line(), "nokaslr"), expected);
}

// Unlike a bare word, a value needs nothing after it: the two bytes read before the limit are
// returned and terminated.
TEST_F(ScanLimit, ValueIsCutAtTheLimit)
{
    put_at_end(" x=ab");
    char buf[16];
    EXPECT_EQ(cmdline_find_option(line(), "x", buf, sizeof(buf)), 2);
    EXPECT_STREQ(buf, "ab");
}

class BootWrappers : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&bp, 0, sizeof(bp));
        // The previous pointer is put back afterwards, since bp goes away with the fixture.
        saved = active_boot_params;
        active_boot_params = &bp;
    }
    void TearDown() override { active_boot_params = saved; }
    void point_at(const char *s)
    {
        // The boot parameters hold the address in two 32-bit halves, so a 64-bit host pointer has
        // to be split for the wrappers to join again.
        u64 a = addr_of(s);
        bp.hdr.cmd_line_ptr = (u32)a;
        bp.ext_cmd_line_ptr = (u32)(a >> 32);
    }
    boot_params bp;
    boot_params *saved = nullptr;
};

// The upper half is shifted by 32 bits: 0x01234567 and 0x89abcdef give 0x0123456789abcdef.
TEST_F(BootWrappers, AddressJoinsBothHalves)
{
    bp.hdr.cmd_line_ptr = 0x89abcdef;
    bp.ext_cmd_line_ptr = 0x1234567;
    EXPECT_EQ(boot_cmdline_address(), 0x0123456789abcdefull);
}

TEST_F(BootWrappers, SearchTheActiveLine)
{
    static const char line[] = "root=/dev/sda nokaslr acpi=off";
    point_at(line);
    char buf[8];
    EXPECT_EQ(boot_cmdline_find_option("acpi", buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "off");
    // "root=/dev/sda" takes 13 characters and the blank is the 14th, so the word starts at 15.
    EXPECT_EQ(boot_cmdline_find_option_bool("nokaslr"), 15);
}

// The zeroed bp joins to address 0, which the searches report as no line.
TEST_F(BootWrappers, NoLine)
{
    char buf[8];
    EXPECT_EQ(boot_cmdline_find_option("acpi", buf, sizeof(buf)), -1);
    EXPECT_EQ(boot_cmdline_find_option_bool("nokaslr"), -1);
}

}  // namespace
