// Little-endian loads from addresses of any alignment, byte by byte: UTF-16
// text and device-path fields inside firmware records may start at an odd
// address.
#pragma once

#include "lib/types.h"

static inline u16 load_le16(const void *p)
{
    const u8 *b = (const u8 *)p;
    return (u16)(b[0] | (b[1] << 8));
}
