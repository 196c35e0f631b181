// Byte reading for the instruction decoder: a byte at next_byte + k may be
// read only when next_byte + k + 1 <= end_kaddr.
#pragma once

#include "confidential/decoder/insn.h"

static inline bool insn_avail(const insn *in, int k)
{
    return in->end_kaddr - in->next_byte > k;
}

static inline u8 insn_peek(const insn *in, int k)
{
    return in->next_byte[k];
}

// Reads n (1, 2 or 4) little-endian bytes into f and consumes them; 1- and
// 2-byte values are sign-extended, 4-byte ones stored as they are.
static inline int insn_read_field(insn *in, insn_field *f, int n)
{
    if (!insn_avail(in, n - 1))
        return INSN_ERR_NODATA;
    u32 v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | in->next_byte[i];
    if (n == 1)
        f->value = (s8)v;
    else if (n == 2)
        f->value = (s16)v;
    else
        f->value = (int)v;
    f->nbytes = (u8)n;
    in->next_byte += n;
    return 0;
}
