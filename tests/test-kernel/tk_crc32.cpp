#include "tests/test-kernel/tk_crc32.h"

// Filled on first use: the kernel carries no initialised pointer data and
// its zero-initialised area is cleared at entry.
static u32 crc_table[256];
static bool crc_table_ready;

static void crc_table_fill(void)
{
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    crc_table_ready = true;
}

u32 tk_crc32(const u8 *data, u64 len)
{
    if (!crc_table_ready)
        crc_table_fill();
    u32 c = 0xffffffffu;
    for (u64 i = 0; i < len; i++)
        c = crc_table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}
