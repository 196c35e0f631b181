// The stub's formatter: against the host's snprintf on every combination of
// flags, width, precision, qualifier and conversion that both define alike,
// then its own rules (pointer form, prefix of 0, unsupported conversions,
// wide strings, cutting at the buffer's end) and the digit helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "efi-stub/console/efi_format.h"

namespace {

// Formats into a buffer of the given size and returns the stored text; *n gets the formatter's
// count, which may be larger when the text is cut. The 0x7f fill makes a missing terminator show
// up as a string of full length. Size 0 passes a null buffer and gives an empty string.
template <typename... A> std::string ours(usize size, int *n, const char *fmt, A... a)
{
    std::vector<char> buf(size + 1, '\x7f');
    *n = host_snprintf(size ? buf.data() : nullptr, size, fmt, a...);
    return std::string(buf.data(), size ? strnlen(buf.data(), size) : 0);
}

template <typename... A> std::string ours(const char *fmt, A... a)
{
    int n;
    std::string s = ours(256, &n, fmt, a...);
    // Holds only when nothing is cut, so this form is for output of at most 255 bytes.
    EXPECT_EQ((size_t)n, s.size()) << fmt;
    return s;
}

// Both formatters read v through a variable argument list, so T must have the width that the
// directive in fmt expects.
template <typename T> void expect_like_host(const std::string &fmt, T v)
{
    char mine[512], host[512];
    int a = host_snprintf(mine, sizeof mine, fmt.c_str(), v);
    int b = snprintf(host, sizeof host, fmt.c_str(), v);
    EXPECT_EQ(a, b) << fmt;
    EXPECT_STREQ(mine, host) << fmt;
}

TEST(FormatLikeHost, IntegerDirectives)
{
    // The lists multiply to 11 * 4 * 5 * 5 * 6 * 17 = 112200 combinations before the two skips
    // below. Contradictory flags such as "-0" and "+ " are in, to check which one wins.
    const char *flags[] = {"", "-", "0", "+", " ", "#", "-+", "0#", "+ ", "-0", "0 "};
    const char *widths[] = {"", "1", "5", "23"};
    const char *precisions[] = {"", ".", ".0", ".3", ".21"};
    const char *qualifiers[] = {"", "h", "hh", "l", "ll"};
    const char convs[] = "diuoxX";
    const long long values[] = {0, 1, -1, 7, 8, 42, -42, 255, 0x1ff, 0x18000, INT_MIN, INT_MAX,
                                (long long)0x80000000u, LLONG_MIN, LLONG_MAX, -1000000007LL,
                                (long long)0xfedcba9876543210ull};
    for (const char *f : flags)
        for (const char *w : widths)
            for (const char *p : precisions)
                for (const char *q : qualifiers)
                    for (const char *c = convs; *c; c++)
                        for (long long v : values) {
                            bool hex = *c == 'x' || *c == 'X';
                            bool alt = std::string(f).find('#') != std::string::npos;
                            bool signed_conv = *c == 'd' || *c == 'i';
                            // Our rules differ on purpose: "#" puts the prefix
                            // before a hexadecimal 0 ...
                            bool narrow = !*q || *q == 'h';
                            // The value as the directive sees it after narrowing, since that
                            // decides whether the zero rule applies: 0x18000 is not zero, but
                            // under "hh" it becomes 0.
                            unsigned long long as_unsigned = !*q ? (unsigned)(int)v
                                                             : *q == 'l' ? (unsigned long long)v
                                                             : q[1] == 'h' ? (u8)v
                                                                           : (u16)v;
                            // With precision 0 a zero prints no digits, and there the two must
                            // still agree, so "." and ".0" are not skipped.
                            if (hex && alt && as_unsigned == 0 && std::string(p) != "." &&
                                std::string(p) != ".0")
                                continue;
                            // ... and "#" means nothing for decimal (undefined in C).
                            if (alt && (signed_conv || *c == 'u'))
                                continue;
                            std::string fmt = std::string("<%") + f + w + p + q + *c + ">";
                            // "h" and "hh" arguments travel as int, as C promotes them, while "l"
                            // and "ll" take the full 64 bits.
                            if (narrow)
                                expect_like_host(fmt, (int)v);
                            else
                                expect_like_host(fmt, v);
                        }
}

TEST(FormatLikeHost, StringsAndCharacters)
{
    const char *flags[] = {"", "-"};
    const char *widths[] = {"", "1", "4", "9"};
    const char *precisions[] = {"", ".", ".0", ".2", ".6", ".20"};
    const char *texts[] = {"", "a", "abc", "hello world"};
    for (const char *f : flags)
        for (const char *w : widths) {
            for (const char *p : precisions)
                for (const char *t : texts)
                    expect_like_host(std::string("[%") + f + w + p + "s]", t);
            expect_like_host(std::string("[%") + f + w + "c]", 'z');
        }
    // The format consumes no argument; the 0 is there because the helper takes a value, and printf
    // ignores extra ones.
    expect_like_host("plain text, 100%% sure", 0);
}

struct own_case {
    const char *fmt;
    long long value;
    bool wide; // pass as long long
    const char *expect;
};

TEST(FormatOwnRules, Table)
{
    // An unsupported directive ends the output at its percent sign: "a%eb" gives "a", without the
    // b. The prefix counts towards the width, so "%#06x" of 0 is 0x and four zeros. For "%hd",
    // 0x18000 keeps its low 16 bits, 0x8000, which read as signed are -32768.
    const own_case cases[] = {
        {"%5d", 42, false, "   42"},
        {"%-5d|", 42, false, "42   |"},
        {"%05d", 42, false, "00042"},
        {"%05d", -42, false, "-0042"},
        {"%+d", 5, false, "+5"},
        {"% d", 5, false, " 5"},
        {"%+ d", 5, false, "+5"},
        {"[%.0d]", 0, false, "[]"},
        {"%d", 0, false, "0"},
        {"%#o", 8, false, "010"},
        {"%#x", 255, false, "0xff"},
        {"%#X", 255, false, "0XFF"},
        {"%#x", 0, false, "0x0"},
        {"%#06x", 0, false, "0x0000"},
        {"%hhu", 0x1ff, false, "255"},
        {"%hd", 0x18000, false, "-32768"},
        {"%lld", LLONG_MIN, true, "-9223372036854775808"},
        {"%llu", -1, true, "18446744073709551615"},
        {"%llo", -1, true, "1777777777777777777777"},
        {"%#llo", -1, true, "01777777777777777777777"},
        {"%*d", 7, false, nullptr}, // width from the argument list: below
        {"n=%zu", 5, false, "n="},
        {"a%eb", 1, false, "a"},
        {"a%5%b", 1, false, "a"},
        {"ab%", 1, false, "ab"},
        {"%Ld", 1, false, ""},
        {"%jd", 1, false, ""},
        {"%ld", -3, true, "-3"},
        {"%lx", 0x123456789abcdefll, true, "123456789abcdef"},
    };
    for (const own_case &c : cases) {
        if (!c.expect)
            continue;
        // The argument must match what the directive reads, so rows marked wide pass 64 bits and
        // the others an int.
        std::string got = c.wide ? ours(c.fmt, c.value) : ours(c.fmt, (int)c.value);
        EXPECT_EQ(got, c.expect) << c.fmt;
    }
    int n;
    // Here the argument has the type %zu would normally take, and both text and count still stop
    // after two bytes.
    EXPECT_EQ(ours(64, &n, "n=%zu", (size_t)5), "n=");
    EXPECT_EQ(n, 2);
}

TEST(FormatOwnRules, StarWidthAndPrecision)
{
    EXPECT_EQ(ours("[%*d]", 5, 42), "[   42]");
    // A negative width from the list means left-justify with its absolute value, here two spaces
    // after 42.
    EXPECT_EQ(ours("[%*d]", -5, 42), "[42   ]");
    EXPECT_EQ(ours("[%-*d]", 5, 42), "[42   ]");
    EXPECT_EQ(ours("[%0*d]", -5, 42), "[42   ]"); // negative width: left-justify clears zero-pad
    EXPECT_EQ(ours("[%.*d]", 4, 42), "[0042]");
    EXPECT_EQ(ours("[%05.*d]", -1, 42), "[00042]"); // negative precision: absent
    EXPECT_EQ(ours("[%.*s]", 2, "abc"), "[ab]");
    int n;
    // INT_MIN has no positive counterpart in int, which makes it the hard case for turning a
    // negative width round. A buffer of 255 holds 254 bytes and the terminator.
    EXPECT_EQ(ours(255, &n, "[%*s]", INT_MIN, "x").size(), (size_t)254); // cut at the buffer, no overflow
}

TEST(FormatOwnRules, Pointers)
{
    // Without a precision a pointer has 16 lower-case digits. "#" puts 0x in front without using
    // up any of the 16, and a precision replaces the 16 as the minimum.
    EXPECT_EQ(ours("%p", (void *)0x1234), "0000000000001234");
    EXPECT_EQ(ours("%#p", (void *)0xABCDEF), "0x0000000000abcdef");
    EXPECT_EQ(ours("%.4p", (void *)0x12), "0012");
    EXPECT_EQ(ours("%lp", (void *)0x1), "0000000000000001");
}

TEST(FormatOwnRules, NullStrings)
{
    EXPECT_EQ(ours("[%s]", (const char *)nullptr), "[(null)]");
    // "(null)" is six bytes and appears whole or not at all: precision 3 gives nothing, 6 gives
    // all of it. Width padding applies either way.
    EXPECT_EQ(ours("[%.3s]", (const char *)nullptr), "[]");
    EXPECT_EQ(ours("[%.6ls]", (const u16 *)nullptr), "[(null)]");
    EXPECT_EQ(ours("[%8s]", (const char *)nullptr), "[  (null)]");
    EXPECT_EQ(ours("[%-3.2s]", (const char *)nullptr), "[   ]");
}

TEST(FormatOwnRules, WideStrings)
{
    const u16 e_euro[] = {0x00e9, 0x20ac, 0};
    EXPECT_EQ(ours("%ls", e_euro), "\xc3\xa9\xe2\x82\xac");
    // Precision counts UTF-8 bytes, and a character that does not fit whole is dropped: the first
    // takes two of the four, and the next would need three.
    EXPECT_EQ(ours("%.4ls", e_euro), "\xc3\xa9");
    const u16 lone_low[] = {0xdc00, 0};
    EXPECT_EQ(ours("%ls", lone_low), "\xef\xbf\xbd");
    const u16 lone_high[] = {0xd83d, 'a', 0};
    EXPECT_EQ(ours("%ls", lone_high), "\xef\xbf\xbd" "a");
    // The limit is checked before the next unit is looked at, so a lone high surrogate is left out
    // here although its replacement character would fit in three bytes.
    EXPECT_EQ(ours("%.3ls", lone_high), ""); // a high surrogate needs 4 bytes left
    const u16 pair[] = {0xd83d, 0xde00, 0};
    EXPECT_EQ(ours("%ls", pair), "\xf0\x9f\x98\x80");
    // Width counts bytes as well: the pair is four bytes, so two spaces fill it to six.
    EXPECT_EQ(ours("[%6ls]", pair), "[  \xf0\x9f\x98\x80]");
    EXPECT_EQ(ours("[%-3ls]", e_euro + 1), "[\xe2\x82\xac]");
    EXPECT_EQ(ours("%lc", 0x20ac), "\xe2\x82\xac");
    EXPECT_EQ(ours("[%3lc]", 'x'), "[  x]");
    EXPECT_EQ(ours("%lc", 0xd800), "\xef\xbf\xbd");
    EXPECT_EQ(ours("[%5c]", 0x141), "[    A]"); // low byte only
}

TEST(FormatOwnRules, PrecisionBoundsAnUnterminatedWideString)
{
    // Exactly the units the precision covers, no terminator after them: the
    // formatter must not look at the unit beyond.
    std::vector<u16> *units = new std::vector<u16>{0x0e0a};
    // The one unit encodes to three bytes and uses up the precision exactly. The block on the heap
    // ends right after it, so a memory checker would notice a read of the next unit.
    EXPECT_EQ(ours("%.*ls", 3, units->data()), "\xe0\xb8\x8a");
    delete units;
    u16 *two = new u16[2]{'o', 'k'};
    EXPECT_EQ(ours("[%.*ls]", 2, two), "[ok]");
    delete[] two;
}

TEST(FormatOwnRules, CutAtTheBufferEnd)
{
    const u16 a_e[] = {'a', 0x00e9, 0};
    int n;
    std::vector<char> buf(8, '\x7f');
    n = host_snprintf(buf.data(), 4, "%ls", a_e);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buf.data(), 4), std::string("a\xc3\xa9\0", 4));
    const u16 aa_e[] = {'a', 'a', 0x00e9, 0};
    std::fill(buf.begin(), buf.end(), '\x7f');
    // The text is four bytes long and the buffer has room for three. The two-byte character is
    // left out rather than split, but the count still includes it.
    n = host_snprintf(buf.data(), 4, "%ls", aa_e);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(buf.data(), 3), std::string("aa\0", 3));
    EXPECT_EQ(buf[4], '\x7f'); // nothing stored past size

    std::fill(buf.begin(), buf.end(), '\x7f');
    n = host_snprintf(buf.data(), 5, "%d-%s", 123456, "xyz");
    EXPECT_EQ(n, 10);
    EXPECT_STREQ(buf.data(), "1234");
    EXPECT_EQ(buf[5], '\x7f');
    n = host_snprintf(buf.data(), 0, "%d", 99);
    EXPECT_EQ(n, 2);
    // The '1' is left over from the previous call, so an early terminator would have overwritten
    // it.
    EXPECT_EQ(buf[0], '1'); // size 0 stores nothing
    n = host_snprintf(nullptr, 0, "%2000000000d", 1);
    EXPECT_EQ(n, 2000000000); // padding is counted, not walked byte by byte
}

TEST(FormatDigits, FourDigitGroups)
{
    for (u32 x : {0u, 7u, 10u, 99u, 100u, 1234u, 9999u}) {
        char d[5] = {};
        // The helper takes a pointer past the last digit and fills the four places before it,
        // zeros included: 7 gives "0007". The fifth byte stays 0 and ends the string.
        put_dec_4digits(d + 4, x);
        char want[8];
        snprintf(want, sizeof want, "%04u", x);
        EXPECT_STREQ(d, want);
    }
    for (u32 x : {0u, 9999u, 10000u, 123456789u, 1129189998u}) {
        char d[5] = {};
        // Stores the low four digits and returns the rest: 123456789 leaves "6789" and returns
        // 12345.
        EXPECT_EQ(put_dec_split_10000(d + 4, x), x / 10000);
        char want[8];
        snprintf(want, sizeof want, "%04u", x % 10000);
        EXPECT_STREQ(d, want);
    }
    // Every value the decimal path can produce is in range: check the
    // corners of the 16-bit pieces.
    for (u64 n : {0ull, 1ull, 0xffffull, 0x10000ull, 0xffffffffull, 0xffffffffffffull,
                  0xffff0000ffff0000ull, 0x0000ffff0000ffffull, ~0ull, 10000000000000000000ull}) {
        char d[21] = {};
        // Writes all 20 places, so 0 comes out as 20 zeros; the largest 64-bit value fills them
        // exactly.
        put_dec_20digits(d + 20, n);
        char want[24];
        snprintf(want, sizeof want, "%020llu", (unsigned long long)n);
        EXPECT_STREQ(d, want);
    }
}

TEST(FormatDigits, FormatReadInt)
{
    const char *f = "123x";
    boot_va_list *none = nullptr;
    // Parsing moves f past the digits. Where no digit stands it returns 0 and leaves f alone,
    // which is how the second call behaves. The list can be null because these formats have no '*'
    // to take from it.
    EXPECT_EQ(format_read_int(&f, none), 123);
    EXPECT_STREQ(f, "x");
    EXPECT_EQ(format_read_int(&f, none), 0);
    EXPECT_STREQ(f, "x");
    f = "4294967297d"; // 32-bit arithmetic wraps
    // 4294967297 is 2^32 + 1, so 1 remains.
    EXPECT_EQ(format_read_int(&f, none), 1);
    EXPECT_STREQ(f, "d");
}

} // namespace
