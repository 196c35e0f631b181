// Number conversion: base selection, end pointers, overflow and the strict
// rules of kstrtoull.
#include <gtest/gtest.h>

#include <string>

#include "decompressor/runtime/number_parse.h"

namespace {

struct strtoull_case {
    const char *text;
    unsigned base;
    u64 value;
    size_t end; // offset of the first unconverted byte
};

// googletest finds this overload by argument-dependent lookup and uses it to describe a failing
// case; otherwise it would dump the struct's raw bytes.
void PrintTo(const strtoull_case &c, std::ostream *os)
{
    *os << ::testing::PrintToString(std::string(c.text)) << " base " << c.base;
}

class SimpleStrtoull : public ::testing::TestWithParam<strtoull_case> {};

TEST_P(SimpleStrtoull, ValueAndEnd)
{
    const strtoull_case &c = GetParam();
    char *end = nullptr;
    EXPECT_EQ(simple_strtoull(c.text, &end, c.base), c.value);
    EXPECT_EQ((size_t)(end - c.text), c.end);
    // A null end pointer must be accepted and must not change the value.
    EXPECT_EQ(simple_strtoull(c.text, nullptr, c.base), c.value);
}

// In base 0, "0xg" has no hex digit after the prefix, so it is read as octal: the "0" converts and
// the end is offset 1. "019" stops at the 9 with value 1. "zz" converts nothing in base 36 because
// letters count as digits only up to f. The last case has 17 hex digits; the leading 1 is shifted
// out of 64 bits, yet the end still moves past all 19 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimpleStrtoull,
    ::testing::Values(
        strtoull_case{"0x1f", 0, 31, 4}, strtoull_case{"0X1F", 0, 31, 4},
        strtoull_case{"0xg", 0, 0, 1}, strtoull_case{"010", 0, 8, 3},
        strtoull_case{"019", 0, 1, 2}, strtoull_case{"0", 0, 0, 1},
        strtoull_case{"123abc", 0, 123, 3}, strtoull_case{"0x", 16, 0, 2},
        strtoull_case{"0xff", 16, 255, 4}, strtoull_case{"ff", 16, 255, 2},
        strtoull_case{"0x10", 10, 0, 1}, strtoull_case{"777", 8, 511, 3},
        strtoull_case{"789", 8, 7, 1}, strtoull_case{"1012", 2, 5, 3},
        strtoull_case{"zz", 36, 0, 0}, strtoull_case{"", 0, 0, 0},
        strtoull_case{" 12", 10, 0, 0}, strtoull_case{"-5", 10, 0, 0},
        strtoull_case{"+5", 10, 0, 0},
        strtoull_case{"18446744073709551615", 10, ~0ull, 20},
        strtoull_case{"18446744073709551616", 10, 0, 20}, // modulo 2^64
        strtoull_case{"0x123456789abcdef01", 0, 0x23456789abcdef01ull, 19}));

TEST(SimpleStrtol, MinusNegatesPlusIsNoDigit)
{
    char *end;
    const char *s = "-42k";
    EXPECT_EQ(simple_strtol(s, &end, 10), -42);
    // The end pointer counts the sign as consumed and rests on the "k".
    EXPECT_EQ(end, s + 3);
    EXPECT_EQ(simple_strtol("-0x10", nullptr, 0), -16);
    EXPECT_EQ(simple_strtol("17", nullptr, 0), 17);
    const char *p = "+3";
    EXPECT_EQ(simple_strtol(p, &end, 10), 0);
    // When nothing converts, the end pointer is the start of the text, not the position after the
    // plus.
    EXPECT_EQ(end, p);
}

// Parsing stops quietly at the first character that is not a decimal digit, so "80x25" gives 80
// and text without a leading digit gives 0.
TEST(Atou, LeadingDigitsOnly)
{
    EXPECT_EQ(atou("123"), 123u);
    EXPECT_EQ(atou("80x25"), 80u);
    EXPECT_EQ(atou("x1"), 0u);
    EXPECT_EQ(atou(""), 0u);
    EXPECT_EQ(atou("-1"), 0u);
    EXPECT_EQ(atou(" 1"), 0u);
    EXPECT_EQ(atou("4294967296"), 0u); // no overflow check: modulo 2^32
}

TEST(Isxdigit, HexDigitsOnly)
{
    for (int c = 0; c < 256; c++) {
        bool want = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // The result must be exactly 1 for a hex digit, not just nonzero.
        EXPECT_EQ(host_isxdigit(c), want ? 1 : 0) << c;
    }
}

struct kstrto_case {
    const char *text;
    unsigned base;
    int rc;
    u64 value; // when rc == 0
};

void PrintTo(const kstrto_case &c, std::ostream *os)
{
    *os << ::testing::PrintToString(std::string(c.text)) << " base " << c.base;
}

class Kstrtoull : public ::testing::TestWithParam<kstrto_case> {};

TEST_P(Kstrtoull, ResultAndValue)
{
    const kstrto_case &c = GetParam();
    // Prefilling the result with a pattern shows that a failing call writes nothing to it.
    const u64 untouched = 0x5a5a5a5a5a5a5a5aull;
    u64 res = untouched;
    EXPECT_EQ(kstrtoull(c.text, c.base, &res), c.rc);
    EXPECT_EQ(res, c.rc == 0 ? c.value : untouched);
    unsigned long ul = untouched;
    // The unsigned long variant must give the same codes and values. ~0ull is among them, so the
    // host needs a 64-bit unsigned long.
    EXPECT_EQ(boot_kstrtoul(c.text, c.base, &ul), c.rc);
    EXPECT_EQ(ul, c.rc == 0 ? c.value : untouched);
}

// The whole text must be used up, apart from one leading plus and one trailing newline. "08" in
// base 0 selects octal, converts the "0" and fails with -22 on the leftover "8". "0xg" fails the
// same way on "xg", and "0x" in base 16 fails because it has no digits. 184467440737095516150 is
// ten times the largest 64-bit value, so its overflow comes with the last digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Kstrtoull,
    ::testing::Values(
        kstrto_case{"18446744073709551615", 10, 0, ~0ull},
        kstrto_case{"18446744073709551616", 10, -34, 0},
        kstrto_case{"99999999999999999999", 10, -34, 0},
        kstrto_case{"184467440737095516150", 10, -34, 0},
        kstrto_case{"0xffffffffffffffff", 0, 0, ~0ull},
        kstrto_case{"0x10000000000000000", 0, -34, 0},
        kstrto_case{"01777777777777777777777", 0, 0, ~0ull},
        kstrto_case{"02000000000000000000000", 0, -34, 0},
        kstrto_case{"18446744073709551616x", 10, -34, 0}, // range reported first
        kstrto_case{"12\n", 10, 0, 12}, kstrto_case{"12\n\n", 10, -22, 0},
        kstrto_case{"12 ", 10, -22, 0}, kstrto_case{"+7", 10, 0, 7},
        kstrto_case{"++7", 10, -22, 0}, kstrto_case{"-7", 10, -22, 0},
        kstrto_case{"", 10, -22, 0}, kstrto_case{"\n", 10, -22, 0},
        kstrto_case{"0x", 16, -22, 0}, kstrto_case{"0x1A", 16, 0, 26},
        kstrto_case{"1A", 16, 0, 26}, kstrto_case{"0xg", 0, -22, 0},
        kstrto_case{"010", 0, 0, 8}, kstrto_case{"08", 0, -22, 0},
        kstrto_case{"0", 0, 0, 0}, kstrto_case{"+0x20\n", 0, 0, 32},
        kstrto_case{"101", 2, 0, 5},
        // Above base 16 a step can wrap from below 2^60: twelve base-36
        // digits fit, thirteen do not and must not wrap into a "success".
        kstrto_case{"555557555575", 36, 0, 676911624113795729ull},
        kstrto_case{"5555575555755", 36, -34, 0}));

} // namespace
