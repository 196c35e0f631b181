// Link-time facts of the test kernel (tests/test-kernel/test-kernel.ld).
#pragma once

#include "lib/types.h"

#define TK_LINK_VIRT 0xffffffff81000000ull
#define TK_LOAD_PHYS 0x1000000ull
// Base of the kernel mapping area and its size: every virtual placement of
// the kernel lies inside [TK_MAP_BASE, TK_MAP_BASE + TK_MAP_SIZE).
#define TK_MAP_BASE 0xffffffff80000000ull
#define TK_MAP_SIZE 0x40000000ull
// The fixed target of the inverse 32-bit probes (tk_fixed_point).
#define TK_FIXED_POINT 0x1000ull
#define TK_ALIGN_2M 0x200000ull

#define TK_RODATA_MAGIC 0x4f52524f4e52454bull
#define TK_DATA_MAGIC 0x41544144454b4554ull
#define TK_ANCHOR_DATA_VALUE 0x54455354414e4348ull

// Verdict values written to the isa-debug-exit port (QEMU exits with
// (value << 1) | 1: 33 for a pass, 35 for a failure).
#define TK_EXIT_PORT 0xf4
#define TK_EXIT_PASS 0x10
#define TK_EXIT_FAIL 0x11
#define TK_COM1 0x3f8
