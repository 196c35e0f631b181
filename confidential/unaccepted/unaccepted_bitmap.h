// Bit arrays in u64 words: bit n lives in word n / 64 at position n mod 64.
// Indices and lengths are 64-bit, so that a bitmap of any size the table can
// describe is addressed without truncation. The routines touch only the
// bytes that hold the bits in question (the searches read no byte past the
// one holding bit nbits - 1), so a bitmap may end inside a word.
#pragma once

#include "lib/types.h"

// Sets bits [start, start + len): the first and last byte masked, the bytes
// between written whole.
void __bitmap_set(u64 *map, u64 start, u64 len);
// Clears bits [start, start + len) the same way.
void __bitmap_clear(u64 *map, u64 start, u64 len);
// The first set bit at or after start, or nbits when there is none below
// nbits (start >= nbits included).
u64 _find_next_bit(const u64 *map, u64 nbits, u64 start);
// The same for clear bits.
u64 _find_next_zero_bit(const u64 *map, u64 nbits, u64 start);
