// Whether a physical range is usable RAM according to a memory table, for
// the extraction driver. (The real-mode setup program, short of room, keeps
// a 32-bit form of its own: setup/kernel_memory_check.cpp.)
#pragma once

#include "boot/bootparam.h"

// True when every byte of [start, start + size) lies in some E820_TYPE_RAM
// record of table[0..count) (records may come in any order, adjacent or
// overlapping). A range that wraps past 2^64 is never RAM; an empty range
// always is.
bool e820_range_is_ram(const boot_e820_entry *table, u32 count, u64 start, u64 size);
