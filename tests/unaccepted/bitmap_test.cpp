// The bitmap helpers against a plain reference (one bool per bit): runs of
// set and cleared bits at every position around word boundaries, and the
// two searches, including bits set past the end that a search must not
// report.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "confidential/unaccepted/unaccepted_bitmap.h"

namespace {

// Bits start out cleared and the size is fixed at construction. Indexing is unchecked, so a caller
// must keep start + len within n.
struct reference {
    std::vector<bool> bits;
    explicit reference(size_t n) : bits(n) {}
    void set(u64 start, u64 len, bool v)
    {
        for (u64 i = start; i < start + len; i++)
            bits[i] = v;
    }
    // Bounded by nbits and not by bits.size(), so a matching bit stored past nbits is not
    // reported. A start at or beyond nbits skips the loop and yields nbits, the same value as a
    // search without a hit.
    u64 next(u64 nbits, u64 start, bool v) const
    {
        for (u64 i = start; i < nbits; i++)
            if (bits[i] == v)
                return i;
        return nbits;
    }
};

// Bit n of the words as a reference reads it.
bool bit(const std::vector<u64> &w, u64 n) { return (w[n / 64] >> (n % 64)) & 1; }

// The ASSERT stops at the first differing bit but returns only from this helper; the calling test
// carries on. The words must hold at least ref.bits.size() bits, since that size drives the loop.
void expect_same(const std::vector<u64> &words, const reference &ref)
{
    for (u64 n = 0; n < ref.bits.size(); n++)
        ASSERT_EQ(bit(words, n), ref.bits[n]) << "bit " << n;
}

struct run_case {
    const char *name;
    u64 start, len;
};

// Four words; a guard word of the opposite value shows any write past the run.
const run_case kRuns[] = {
    {"empty", 70, 0},
    {"one bit", 5, 1},
    {"bit 63", 63, 1},
    {"bit 64", 64, 1},
    {"inside one word", 3, 60},
    {"whole first word", 0, 64},
    {"across one boundary", 60, 8},
    {"ends on a boundary", 10, 118},
    {"starts on a boundary", 128, 5},
    {"spans whole words", 1, 254},
    {"everything", 0, 256},
};

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

class BitmapRuns : public ::testing::TestWithParam<run_case> {};

TEST_P(BitmapRuns, SetAndClearTouchOnlyTheRun)
{
    const run_case &c = GetParam();
    // No run in kRuns goes beyond bit 255, so the fifth word (bits 256 to 319) has to keep its
    // initial value.
    std::vector<u64> words(5, 0);
    reference ref(5 * 64);
    // For {60, 8} this must set bits 60 to 63 of word 0 and bits 0 to 3 of word 1, and nothing
    // else.
    __bitmap_set(words.data(), c.start, c.len);
    ref.set(c.start, c.len, true);
    expect_same(words, ref);

    // Clearing starts from all ones, because a stray clear in a zeroed word would not show.
    std::vector<u64> ones(5, ~0ull);
    reference ref1(5 * 64);
    ref1.set(0, 5 * 64, true);
    __bitmap_clear(ones.data(), c.start, c.len);
    ref1.set(c.start, c.len, false);
    expect_same(ones, ref1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BitmapRuns, ::testing::ValuesIn(kRuns),
                         [](const auto &i) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so the spaces of the case names are replaced.
                             std::string s = i.param.name;
                             for (char &ch : s)
                                 if (ch == ' ')
                                     ch = '_';
                             return s;
                         });

// Random runs and searches over bitmaps whose size is and is not a multiple
// of 64, compared bit for bit and result for result with the reference.
TEST(Bitmap, RandomRunsAndSearchesMatchTheReference)
{
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937_64 rng(20261230);
    for (u64 nbits : {1ull, 63ull, 64ull, 65ull, 200ull, 512ull}) {
        // One spare word follows the rounded-up size: 64 bits get two words, 65 get three. The
        // reference covers the spare too, so a write into it shows in the final comparison.
        std::vector<u64> words((nbits + 63) / 64 + 1, 0);
        reference ref(words.size() * 64);
        for (int round = 0; round < 400; round++) {
            // start is below nbits and len runs from 0 to nbits - start, so a run may be empty but
            // never ends past nbits.
            u64 start = rng() % nbits;
            u64 len = rng() % (nbits - start + 1);
            bool value = rng() & 1;
            if (value)
                __bitmap_set(words.data(), start, len);
            else
                __bitmap_clear(words.data(), start, len);
            // Words and reference keep their contents between rounds, so later runs overlap
            // earlier ones and build up mixed patterns.
            ref.set(start, len, value);
            // Ranges up to nbits + 1, which includes both starts that lie outside the map.
            u64 from = rng() % (nbits + 2);
            ASSERT_EQ(_find_next_bit(words.data(), nbits, from), ref.next(nbits, from, true))
                << "nbits " << nbits << " from " << from;
            ASSERT_EQ(_find_next_zero_bit(words.data(), nbits, from), ref.next(nbits, from, false))
                << "nbits " << nbits << " from " << from;
        }
        expect_same(words, ref);
    }
}

// An expected result equal to nbits means that nothing was found.
struct search_case {
    const char *name;
    std::vector<u64> words;
    u64 nbits, start;
    u64 next_set, next_clear;
};

// In "hit in a later word", 0x10 is bit 4 of word 1, so the set search from 3 gives 64 + 4 = 68,
// while bit 3 itself is already clear. In "clear bit past nbits is not a hit" the only clear bit
// is 69, so with nbits 68 the zero search gives 68.
const search_case kSearches[] = {
    {"empty map", {0, 0}, 128, 0, 128, 0},
    {"full map", {~0ull, ~0ull}, 128, 0, 0, 128},
    {"start past the end", {~0ull, 0}, 100, 100, 100, 100},
    {"start far past the end", {~0ull, 0}, 100, 5000, 100, 100},
    {"hit in a later word", {0, 0x10}, 128, 3, 68, 3},
    {"hit at the start", {0x8, 0}, 128, 3, 3, 4},
    {"bit past nbits is not a hit", {0, 1ull << 5}, 68, 0, 68, 0},
    {"clear bit past nbits is not a hit", {~0ull, ~(1ull << 5)}, 68, 64, 64, 68},
    {"bits below start ignored", {0x0f, 0}, 128, 4, 128, 4},
};

void PrintTo(const search_case &c, std::ostream *os) { *os << c.name; }

class BitmapSearches : public ::testing::TestWithParam<search_case> {};

TEST_P(BitmapSearches, FindNextBitAndZeroBit)
{
    const search_case &c = GetParam();
    EXPECT_EQ(_find_next_bit(c.words.data(), c.nbits, c.start), c.next_set);
    EXPECT_EQ(_find_next_zero_bit(c.words.data(), c.nbits, c.start), c.next_clear);
}

INSTANTIATE_TEST_SUITE_P(Cases, BitmapSearches, ::testing::ValuesIn(kSearches),
                         [](const auto &i) {
                             std::string s = i.param.name;
                             for (char &ch : s)
                                 if (ch == ' ')
                                     ch = '_';
                             return s;
                         });

} // namespace
