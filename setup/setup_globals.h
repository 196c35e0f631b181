// The setup program's layout constants and its globals (all in the BSS).
#pragma once

#include "boot/bootparam.h"
#include "lib/types.h"

constexpr u32 SETUP_END = 0x5a20;        // end of the BSS, start of the heap
constexpr u32 BOOT_STACK_SIZE = 0x400;   // stack reserved above the heap
constexpr u32 SETUP_SIGNATURE = 0x5a5aaa55;
constexpr u16 OLD_CMDLINE_MAGIC = 0xa33f;
constexpr u16 OLD_CMDLINE_MAGIC_OFFSET = 0x20;
constexpr u16 OLD_CMDLINE_OFFSET_OFFSET = 0x22;
constexpr u16 OLD_CMDLINE_FALLBACK_SEGMENT = 0x9000;
constexpr u32 SETUP_HEADER_OFFSET = 0x1f1;
constexpr u32 HEAP_END_PTR_BIAS = 0x200;

// The block handed to the kernel proper.
extern struct boot_params boot_params;
// End of the usable heap (offset in the setup segment); 0 = no heap.
extern u32 heap_end;
// Next free heap offset of the bump allocation (the video code).
extern u32 heap_next;

// Whether n bytes fit in the heap from heap_next on (signed comparison, so
// nothing fits without a heap).
static inline bool heap_free(u32 n) { return (s32)(heap_end - heap_next) >= (s32)n; }

// The setup segment (DS) and a linear address in it.
u16 setup_segment(void);
static inline u32 setup_linear(u32 offset) { return (u32)setup_segment() * 16 + offset; }
