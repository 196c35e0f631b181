// The bitmap helpers of the unaccepted-memory table.
#include "confidential/unaccepted/unaccepted_bitmap.h"

static constexpr u64 BITS_PER_WORD = 64;

// Ones from bit (start mod 64) upwards in the first word of a run.
static u64 first_word_mask(u64 start) { return ~0ull << (start % BITS_PER_WORD); }

// Ones below bit (end mod 64) in the last word of a run; all ones when end
// falls on a word boundary.
static u64 last_word_mask(u64 end) { return ~0ull >> (-end % BITS_PER_WORD); }

void __bitmap_set(u64 *map, u64 start, u64 len)
{
    if (!len)
        return;
    u64 end = start + len;
    u64 *p = map + start / BITS_PER_WORD;
    u64 last = (end - 1) / BITS_PER_WORD;
    u64 mask = first_word_mask(start);
    for (u64 w = start / BITS_PER_WORD; w < last; w++) {
        *p++ |= mask;
        mask = ~0ull;
    }
    *p |= mask & last_word_mask(end);
}

void __bitmap_clear(u64 *map, u64 start, u64 len)
{
    if (!len)
        return;
    u64 end = start + len;
    u64 *p = map + start / BITS_PER_WORD;
    u64 last = (end - 1) / BITS_PER_WORD;
    u64 mask = first_word_mask(start);
    for (u64 w = start / BITS_PER_WORD; w < last; w++) {
        *p++ &= ~mask;
        mask = ~0ull;
    }
    *p &= ~(mask & last_word_mask(end));
}

// The first bit at or after start whose value, XOR-ed with invert, is set.
static u64 find_next(const u64 *map, u64 nbits, u64 start, u64 invert)
{
    if (start >= nbits)
        return nbits;
    u64 w = start / BITS_PER_WORD;
    u64 word = (map[w] ^ invert) & first_word_mask(start);
    u64 words = (nbits + BITS_PER_WORD - 1) / BITS_PER_WORD;
    while (!word) {
        if (++w >= words)
            return nbits;
        word = map[w] ^ invert;
    }
    u64 hit = w * BITS_PER_WORD + (u64)__builtin_ctzll(word);
    return hit < nbits ? hit : nbits;
}

u64 _find_next_bit(const u64 *map, u64 nbits, u64 start) { return find_next(map, nbits, start, 0); }

u64 _find_next_zero_bit(const u64 *map, u64 nbits, u64 start) { return find_next(map, nbits, start, ~0ull); }
