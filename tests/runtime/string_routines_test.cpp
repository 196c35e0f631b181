// Memory and string routines: the project's own return conventions, which
// differ from the host C library's (memcmp gives 0/1, strncmp gives -1/+1).
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/port_io.h"
#include "decompressor/runtime/string_routines.h"
#include "fakes/fake_cpu.h"

namespace {

struct cmp_case {
    const char *a, *b;
    size_t n;
    int memcmp_result;
};

TEST(MemCompare, ZeroWhenEqualOneWhenAnyDiffers)
{
    // The result has no sign: "abce" against "abcd" gives 1 in either order. The two empty strings
    // with n = 1 compare their terminators, and n = 0 is equal whatever the bytes are.
    const cmp_case cases[] = {
        {"abcd", "abcd", 4, 0},   {"abcd", "abce", 4, 1}, {"abce", "abcd", 4, 1},
        {"xbcd", "abcd", 4, 1},   {"abcd", "abce", 3, 0}, {"\xff", "\x01", 1, 1},
        {"\x01", "\xff", 1, 1},   {"", "", 1, 0},         {"a", "b", 0, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(host_memcmp(c.a, c.b, c.n), c.memcmp_result) << c.a << " " << c.b << " " << c.n;
        EXPECT_EQ(host_bcmp(c.a, c.b, c.n), c.memcmp_result) << c.a << " " << c.b << " " << c.n;
    }
}

TEST(MemCompare, LongBuffersDifferingOnlyInTheLastByte)
{
    // 4099 is 512 * 8 + 3, so a compare in 8-byte words has a 3-byte tail, and the changed last
    // byte lies in it. The fill wraps around after 255.
    std::vector<u8> a(4099), b;
    std::iota(a.begin(), a.end(), 0);
    b = a;
    EXPECT_EQ(host_memcmp(a.data(), b.data(), a.size()), 0);
    b.back() ^= 1;
    EXPECT_EQ(host_memcmp(a.data(), b.data(), a.size()), 1);
    EXPECT_EQ(host_memcmp(b.data(), a.data(), a.size()), 1);
}

TEST(StringCompare, StrcmpGivesTheByteDifference)
{
    // Bytes are compared as unsigned: 0xff against 0x01 gives 0xfe, not a negative number. A
    // string that ends early compares its NUL, so "a" against "ab" gives 0 - 98 = -98.
    struct { const char *a, *b; int r; } cases[] = {
        {"a", "ab", -98}, {"ab", "a", 98}, {"abc", "abc", 0}, {"", "", 0},
        {"abc", "abd", -1}, {"\xff", "\x01", 0xfe}, {"\x01", "\xff", -0xfe}, {"", "x", -'x'},
    };
    for (auto &c : cases)
        EXPECT_EQ(host_strcmp(c.a, c.b), c.r) << c.a << " / " << c.b;
}

TEST(StringCompare, StrncmpGivesOnlyTheSign)
{
    // "abz" against "abd" gives 1, not the difference of 22. Comparison ends at a NUL both strings
    // share, so the bytes after it in the last case are ignored although n = 4 covers them.
    struct { const char *a, *b; size_t n; int r; } cases[] = {
        {"a", "ab", 5, -1}, {"ab", "a", 5, 1}, {"abc", "abd", 2, 0}, {"abc", "abd", 3, -1},
        {"abz", "abd", 3, 1}, {"abc", "abc", 100, 0}, {"x", "y", 0, 0},
        {"\xff", "\x01", 1, 1}, {"\x01", "\xff", 1, -1}, {"ab\0x", "ab\0y", 4, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(host_strncmp(c.a, c.b, c.n), c.r) << c.a << " / " << c.b << " n=" << c.n;
}

TEST(StringLength, StrlenAndStrnlen)
{
    EXPECT_EQ(host_strlen(""), 0u);
    EXPECT_EQ(host_strlen("hello"), 5u);
    EXPECT_EQ(host_strnlen("hello", 10), 5u);
    EXPECT_EQ(host_strnlen("hello", 5), 5u);
    EXPECT_EQ(host_strnlen("hello", 3), 3u);
    EXPECT_EQ(host_strnlen("hello", 0), 0u);
    EXPECT_EQ(host_strnlen("", 7), 0u);
    // strnlen never reads past max: an unterminated buffer is fine.
    char raw[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(host_strnlen(raw, sizeof(raw)), 4u);
}

TEST(StringSearch, Strstr)
{
    const char *h = "console=ttyS0,115200 earlyprintk=serial";
    // An empty needle matches at the start, even in an empty string.
    EXPECT_EQ(host_strstr(h, ""), h);
    EXPECT_EQ(host_strstr(h, "ttyS0"), h + 8);
    EXPECT_EQ(host_strstr(h, "serial"), h + 33);
    EXPECT_EQ(host_strstr(h, "serial!"), nullptr);
    EXPECT_EQ(host_strstr("ab", "abc"), nullptr);
    const char *a = "aaab";
    // The attempt at offset 0 matches "aa" and then fails. The search must retry from offset 1;
    // going on after the matched part would miss the result.
    EXPECT_EQ(host_strstr(a, "aab"), a + 1);
    const char *e = "";
    EXPECT_EQ(host_strstr(e, ""), e);
    EXPECT_EQ(host_strstr(e, "a"), nullptr);
}

TEST(StringSearch, Strchr)
{
    const char *s = "a=b=c";
    EXPECT_EQ(host_strchr(s, '='), s + 1);
    EXPECT_EQ(host_strchr(s, 'c'), s + 4);
    // The terminator counts as part of the string, so searching for 0 finds the end.
    EXPECT_EQ(host_strchr(s, 0), s + 5);
    EXPECT_EQ(host_strchr(s, 'x'), nullptr);
    EXPECT_EQ(host_strchr(s, 0x100 + '='), s + 1); // compared as (char)c
    const char *hi = "\x80\xff";
    // 0xff and -1 become the same char, so both must find the high byte whether char is signed or
    // not.
    EXPECT_EQ(host_strchr(hi, 0xff), hi + 1);
    EXPECT_EQ(host_strchr(hi, -1), hi + 1);
}

TEST(MemFill, MemsetUsesTheLowByteAndReturnsDest)
{
    std::vector<u8> buf(37, 0xaa);
    // Fills bytes 1 to 35, starting at an odd offset, so bytes 0 and 36 are guards against writing
    // too far. Only the low byte 0x34 of the value is used.
    EXPECT_EQ(host_memset(buf.data() + 1, 0x1234, 35), buf.data() + 1);
    EXPECT_EQ(buf[0], 0xaa);
    for (int i = 1; i <= 35; i++)
        EXPECT_EQ(buf[i], 0x34) << i;
    EXPECT_EQ(buf[36], 0xaa);
    EXPECT_EQ(host_memset(buf.data(), 0, 0), buf.data());
    EXPECT_EQ(buf[0], 0xaa);
}

// Copies with every relation between source and destination, compared with
// a reference copy through a temporary.
class MemCopy : public ::testing::Test {
protected:
    // Sends console output to the fake CPU's port log, so a test can read what the memory routines
    // print. The reset comes first because the read handler is installed on the fake CPU
    // afterwards.
    void SetUp() override
    {
        fake_cpu_reset();
        port_io_use_defaults();
        early_serial_base = 0x3f8;
        // Every port read reports an empty transmit register, so code that polls the serial line
        // before sending finds it ready.
        the_fake_cpu().on_in = [](uint16_t, int) -> uint32_t { return UART_LSR_THRE; };
    }
    // The serial base is a global that outlives the test; clearing it keeps this setting from
    // reaching later tests.
    void TearDown() override { early_serial_base = 0; }
    // Rebuilds the text from the writes to the data port and drops carriage returns, so expected
    // strings contain plain newlines.
    std::string console() const
    {
        std::string out;
        for (auto &a : the_fake_cpu().port_log)
            if (a.write && a.port == 0x3f8 && a.value != '\r')
                out += (char)a.value;
        return out;
    }
};

TEST_F(MemCopy, MemmoveAnyOverlap)
{
    for (size_t n : {0, 1, 7, 8, 9, 16, 63, 100}) {
        // Negative shifts put the destination below the source and positive ones above it, with
        // distances around the 8-byte word. A shift of 200 never overlaps, and its highest end,
        // 200 + 200 + 100 = 500, still fits the buffer.
        for (int shift : {-9, -8, -1, 0, 1, 3, 8, 9, 200}) {
            std::vector<u8> buf(512), ref;
            std::iota(buf.begin(), buf.end(), 0);
            ref = buf;
            size_t src = 200, dst = (size_t)((long)src + shift);
            // Going through a temporary gives the right result for any overlap.
            std::vector<u8> tmp(ref.begin() + src, ref.begin() + src + n);
            std::copy(tmp.begin(), tmp.end(), ref.begin() + dst);
            EXPECT_EQ(host_memmove(buf.data() + dst, buf.data() + src, n), buf.data() + dst);
            // Compares the whole buffer, so bytes changed outside the destination also fail the
            // test.
            EXPECT_EQ(buf, ref) << "n=" << n << " shift=" << shift;
        }
    }
    // memmove is meant for overlapping ranges and must not print the warning.
    EXPECT_EQ(console(), "");
}

TEST_F(MemCopy, MemcpyWarnsOnlyWhenDestinationStartsInsideTheSource)
{
    u8 p[16];
    std::iota(p, p + 16, 1);
    EXPECT_EQ(host_memcpy(p + 1, p, 8), p + 1);
    // The old bytes 1 to 8 arrive intact at p + 1; a plain forward copy would have spread the
    // first byte over them. The 10 after them shows that the copy stopped in time.
    const u8 want[16] = {1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(0, std::memcmp(p, want, 16));
    EXPECT_EQ(console(), "\n\nAvoiding potentially unsafe overlapping memcpy()!\n\n");

    // console() reads the whole log, so the first warning has to be removed before checking for
    // silence.
    the_fake_cpu().port_log.clear();
    std::iota(p, p + 16, 1);
    // With the destination below the source, a forward copy reads each byte before overwriting it,
    // so no warning is due.
    EXPECT_EQ(host_memcpy(p, p + 1, 8), p);
    const u8 want2[16] = {2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(0, std::memcmp(p, want2, 16));
    EXPECT_EQ(console(), "");

    // Adjacent ranges do not overlap: no warning.
    host_memcpy(p + 8, p, 8);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(0, std::memcmp(p + 8, p, 8));
}

TEST_F(MemCopy, MemcpyForwardWordsAndTail)
{
    std::vector<u8> src(1027), dst(1027, 0);
    std::iota(src.begin(), src.end(), 3);
    // 1027 is 128 words of 8 bytes and a 3-byte tail, 1024 has no tail, 5 is only a tail, and 0
    // must write nothing.
    for (size_t n : {1027, 1024, 5, 0}) {
        std::fill(dst.begin(), dst.end(), 0);
        host_memcpy(dst.data(), src.data(), n);
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + n, dst.begin())) << n;
        // The bytes from n onwards must keep their zeros, which catches a copy rounded up to whole
        // words.
        EXPECT_TRUE(std::all_of(dst.begin() + n, dst.end(), [](u8 b) { return b == 0; })) << n;
    }
}

} // namespace
