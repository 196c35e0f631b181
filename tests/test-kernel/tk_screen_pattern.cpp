// The frame-buffer test pattern.
#include "tests/test-kernel/tk_screen_pattern.h"

namespace {

// Keeps the top bits of the value's low byte: 0xff with size 5 at position 11 gives 0x1f << 11 =
// 0xf800.
u32 channel(u32 value, u8 size, u8 pos)
{
    if (!size)
        return 0;
    return ((value & 0xff) >> (8 - (size > 8 ? 8 : size))) << pos;
}

}  // namespace

void tk_paint_screen_pattern(const screen_info &s)
{
    u64 base = (u64)s.lfb_base | ((u64)s.ext_lfb_base << 32);
    u32 bytes = (s.lfb_depth + 7) / 8;
    for (u32 y = 0; y < s.lfb_height; y++) {
        volatile u8 *line = (volatile u8 *)(uptr)(base + (u64)y * s.lfb_linelength);
        for (u32 x = 0; x < s.lfb_width; x++) {
            u32 v = channel(x, s.red_size, s.red_pos) | channel(y, s.green_size, s.green_pos) |
                    channel(0xff - ((x + y) & 0xff), s.blue_size, s.blue_pos);
            // Stores the low byte first and one byte at a time, so a 24-bit pixel never touches
            // its right neighbour.
            for (u32 b = 0; b < bytes; b++)
                line[x * bytes + b] = (u8)(v >> (8 * b));
        }
    }
}
