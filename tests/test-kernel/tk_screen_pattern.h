// The test pattern the test kernel paints into a linear frame buffer, for a
// screen dump taken on the host (tests/boot/screen_pattern.py checks it).
//
// Pattern: the pixel at column x, row y has red = x & 0xff, green =
// y & 0xff and blue = 0xff - ((x + y) & 0xff), each colour cut to its
// size (at most 8 bits) and placed at its position as screen_info gives
// them.
#pragma once

#include "boot/bootparam.h"
#include "lib/types.h"

// Paints the whole frame buffer that screen_info describes (base, width,
// height, line length, depth and colour fields); the caller has made sure
// that it is mapped.
void tk_paint_screen_pattern(const screen_info &s);
