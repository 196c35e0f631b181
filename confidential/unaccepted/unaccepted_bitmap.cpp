// The bitmap helpers of the unaccepted-memory table. Bit n of the word array
// is bit n mod 8 of byte n / 8 (the words are little-endian), and the
// helpers go byte by byte: a table's bitmap is `size` bytes long, which need
// not be a whole number of words, and no byte past the last one that holds
// a bit in question is read or written.
#include "confidential/unaccepted/unaccepted_bitmap.h"

static constexpr u64 BITS_PER_BYTE = 8;

// Ones from bit (start mod 8) upwards in the first byte of a run.
static u8 first_byte_mask(u64 start) { return (u8)(0xffu << (start % BITS_PER_BYTE)); }

// Ones below bit (end mod 8) in the last byte of a run; all ones when end
// falls on a byte boundary.
static u8 last_byte_mask(u64 end) { return (u8)(0xffu >> (-end % BITS_PER_BYTE)); }

// ORs (set) or clears the bits [start, start + len).
static void change_bits(u64 *map, u64 start, u64 len, bool set)
{
    if (!len)
        return;
    u8 *bytes = (u8 *)map;
    u64 end = start + len;
    u64 last = (end - 1) / BITS_PER_BYTE;
    u8 mask = first_byte_mask(start);
    for (u64 b = start / BITS_PER_BYTE;; b++) {
        if (b == last)
            mask &= last_byte_mask(end);
        bytes[b] = set ? (u8)(bytes[b] | mask) : (u8)(bytes[b] & ~mask);
        if (b == last)
            return;
        mask = 0xff;
    }
}

void __bitmap_set(u64 *map, u64 start, u64 len) { change_bits(map, start, len, true); }

void __bitmap_clear(u64 *map, u64 start, u64 len) { change_bits(map, start, len, false); }

// The first bit at or after start whose value, XOR-ed with invert, is set.
static u64 find_next(const u64 *map, u64 nbits, u64 start, u8 invert)
{
    if (start >= nbits)
        return nbits;
    const u8 *bytes = (const u8 *)map;
    u64 b = start / BITS_PER_BYTE;
    u64 count = (nbits + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
    u8 byte = (u8)((bytes[b] ^ invert) & first_byte_mask(start));
    while (!byte) {
        if (++b >= count)
            return nbits;
        byte = (u8)(bytes[b] ^ invert);
    }
    u64 hit = b * BITS_PER_BYTE + (u64)__builtin_ctz(byte);
    return hit < nbits ? hit : nbits;
}

u64 _find_next_bit(const u64 *map, u64 nbits, u64 start) { return find_next(map, nbits, start, 0); }

u64 _find_next_zero_bit(const u64 *map, u64 nbits, u64 start) { return find_next(map, nbits, start, 0xff); }
