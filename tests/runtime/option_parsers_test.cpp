// Value and argument-list parsers, and the character class table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decompressor/runtime/char_class.h"
#include "decompressor/runtime/option_parsers.h"

namespace {

TEST(CharClassTable, MatchesTheIso8859Ranges)
{
    // lo and hi are both inclusive, and bits is the exact mask expected for every byte between
    // them.
    struct range {
        int lo, hi;
        u8 bits;
    };
    const range ranges[] = {
        {0x00, 0x08, 0x08}, {0x09, 0x0d, 0x28}, {0x0e, 0x1f, 0x08}, {0x20, 0x20, 0xa0},
        {0x21, 0x2f, 0x10}, {0x30, 0x39, 0x04}, {0x3a, 0x40, 0x10}, {0x41, 0x46, 0x41},
        {0x47, 0x5a, 0x01}, {0x5b, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7a, 0x02},
        {0x7b, 0x7e, 0x10}, {0x7f, 0x7f, 0x08}, {0x80, 0x9f, 0x00}, {0xa0, 0xa0, 0xa0},
        {0xa1, 0xbf, 0x10}, {0xc0, 0xd6, 0x01}, {0xd7, 0xd7, 0x10}, {0xd8, 0xde, 0x01},
        {0xdf, 0xf6, 0x02}, {0xf7, 0xf7, 0x10}, {0xf8, 0xff, 0x02},
    };
    int next = 0;
    for (const range &r : ranges) {
        // Each range must begin right after the previous one. Together with the final check for
        // 256 this proves that every byte value is tested once, with no gap or overlap. A gap
        // stops the test, as the later rows would then be out of step.
        ASSERT_EQ(r.lo, next);
        for (int c = r.lo; c <= r.hi; c++)
            EXPECT_EQ(char_class_table[c], r.bits) << "byte 0x" << std::hex << c;
        next = r.hi + 1;
    }
    EXPECT_EQ(next, 256);
}

TEST(SkipSpaces, SkipsTheSpaceClassOnly)
{
    // Seven leading bytes belong to the space class, the last being the no-break space 0xa0, so
    // the result points at the "x" and the trailing space stays.
    const char *s = " \t\n\v\f\r\xa0x ";
    EXPECT_EQ(skip_spaces(s), s + 7);
    // A control character is not a space, so nothing is skipped. The contents are compared, since
    // two equal literals need not share an address.
    EXPECT_EQ(skip_spaces("\x01x"), std::string("\x01x"));
}

// end is the offset after the number and its suffix, if one was taken.
struct memparse_case {
    const char *text;
    u64 value;
    int end;  // offset of the end pointer
};

class Memparse : public ::testing::TestWithParam<memparse_case> {};

TEST_P(Memparse, ValueAndEnd)
{
    const memparse_case &c = GetParam();
    char *end = nullptr;
    EXPECT_EQ(memparse(c.text, &end), c.value);
    EXPECT_EQ(end - c.text, c.end);
    EXPECT_EQ(memparse(c.text, nullptr), c.value);
}

// A suffix shifts the number left: "64k" is 64 << 10 = 65536. Only one is taken, so "0x10KK" gives
// 16 << 10 = 0x4000 and ends at the second K. An unknown letter is left alone, as in "10X", which
// ends at offset 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Memparse,
    ::testing::Values(memparse_case{"2G", 0x80000000ull, 2}, memparse_case{"64k", 65536, 3},
                      memparse_case{"10X", 10, 2}, memparse_case{"3M@", 3ull << 20, 2},
                      memparse_case{"1t", 1ull << 40, 2}, memparse_case{"1P", 1ull << 50, 2},
                      memparse_case{"2e", 2ull << 60, 2}, memparse_case{"0x10KK", 0x4000, 5},
                      memparse_case{"16E", 0, 3},  // shifted out, no overflow check
                      memparse_case{"K", 0, 1},    // no digits: the suffix is still taken
                      memparse_case{"", 0, 0}));

// Both ends of an item must match: "chunk" is only the tail of "nochunk", and "nosoft" only the
// start of "nosoftreserve". An empty item between two commas does not end the search.
TEST(ParseOptionStr, WholeItemsOnly)
{
    EXPECT_TRUE(parse_option_str("debug,nochunk", "nochunk"));
    EXPECT_FALSE(parse_option_str("debug,nochunk", "chunk"));
    EXPECT_TRUE(parse_option_str("debug,nochunk", "debug"));
    EXPECT_FALSE(parse_option_str("nosoftreserve", "nosoft"));
    EXPECT_FALSE(parse_option_str("", "debug"));
    EXPECT_TRUE(parse_option_str("a,,b", "b"));
}

TEST(NextArg, PlainQuotedAndBare)
{
    // A null val means that the piece has no value at all; "a=" differs from that by giving an
    // empty string.
    struct arg_case {
        const char *line;
        const char *param;
        const char *val;
        const char *rest;
    } cases[] = {
        {"a=b c", "a", "b", "c"},
        {"\"x=y z\" w", "x", "y z", "w"},
        {"x=\"y z\"  w", "x", "y z", "w"},
        {"nokaslr", "nokaslr", nullptr, ""},
        {"=v rest", "=v", nullptr, "rest"},  // "=" at index 0 does not count
        {"k=v=w\tnext", "k", "v=w", "next"},
        {"a=", "a", "", ""},
    };
    for (const arg_case &c : cases) {
        // next_arg ends the pieces inside the line itself, so it needs a writable copy, not the
        // literal. param, val and rest all point into s.
        std::string s = c.line;
        char *param, *val;
        char *rest = next_arg(s.data(), &param, &val);
        EXPECT_STREQ(param, c.param) << c.line;
        if (c.val)
            EXPECT_STREQ(val, c.val) << c.line;
        else
            EXPECT_EQ(val, nullptr) << c.line;
        EXPECT_STREQ(rest, c.rest) << c.line;
    }
}

TEST(NextArg, WalksALine)
{
    // The double space must not yield an empty piece, and "--" comes out as an ordinary parameter
    // without stopping the walk.
    std::string s = "root=/dev/sda  quiet mem=2G -- init";
    std::vector<std::string> params;
    char *args = s.data();
    while (*args) {
        char *param, *val;
        args = next_arg(args, &param, &val);
        params.push_back(std::string(param) + (val ? "=" + std::string(val) : ""));
    }
    EXPECT_EQ(params, (std::vector<std::string>{"root=/dev/sda", "quiet", "mem=2G", "--", "init"}));
}

// The result codes are 0 for no number, 1 for a number alone, 2 for a number with a comma that is
// consumed too, and 3 for a number followed by a range dash that is left in place.
struct option_case {
    const char *text;
    int result;
    int value;
    int consumed;
};

TEST(GetOption, ResultCodes)
{
    // "12,3" moves three characters, past the comma, but "5-8" moves only one and leaves the "-"
    // for the caller. "x" stores 0, while an empty string leaves the preset -99 untouched.
    const option_case cases[] = {
        {"12,3", 2, 12, 3}, {"12", 1, 12, 2}, {"5-8", 3, 5, 1}, {"-7,", 2, -7, 3},
        {"x", 0, 0, 0},     {"", 0, -99, 0},  {"0x10 ", 1, 16, 4},
    };
    for (const option_case &c : cases) {
        // The cast drops const from a literal, so this relies on get_option moving the pointer and
        // not writing to the text.
        char *p = (char *)c.text;
        int v = -99;
        EXPECT_EQ(get_option(&p, &v), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(p - c.text, c.consumed) << c.text;
    }
    char *none = nullptr;
    EXPECT_EQ(get_option(&none, nullptr), 0);
}

TEST(GetOptions, ListsAndRanges)
{
    // ints[0] receives the count and the numbers follow from ints[1]. The range 5-8 expands to
    // four numbers, so the count is 6.
    int ints[10] = {};
    const char *text = "1,3,5-8";
    char *end = get_options(text, 10, ints);
    EXPECT_EQ(ints[0], 6);
    EXPECT_EQ(std::vector<int>(ints + 1, ints + 7), (std::vector<int>{1, 3, 5, 6, 7, 8}));
    EXPECT_EQ(*end, 0);

    // Three elements hold the count and two numbers; the 6 and 7 are dropped.
    int small[3] = {};
    get_options("4,5,6,7", 3, small);
    EXPECT_EQ(small[0], 2);
    EXPECT_EQ(small[1], 4);
    EXPECT_EQ(small[2], 5);

    int cut[4] = {};
    get_options("1,10-20", 4, cut);
    EXPECT_EQ(cut[0], 3);  // the count never exceeds what the array holds
    EXPECT_EQ(std::vector<int>(cut + 1, cut + 4), (std::vector<int>{1, 10, 11}));

    // With a size of 0 the numbers are only counted, so one element is enough.
    int count[1] = {};
    get_options("1,2,3", 0, count);
    EXPECT_EQ(count[0], 3);

    int backwards[4] = {};
    get_options("9-2", 4, backwards);
    EXPECT_EQ(backwards[0], 0);  // a falling range stops the list uncounted
    // The 9 is stored although it is not counted, so a reader must go by ints[0].
    EXPECT_EQ(backwards[1], 9);
}

}  // namespace
