// Whether a physical range is usable RAM, or memory at all, according to a
// memory table, for the extraction driver and the SRAT scan. (The real-mode
// setup program, short of room, keeps a 32-bit form of its own:
// setup/kernel_memory_check.cpp.)
#pragma once

#include "boot/bootparam.h"

// True when every byte of [start, start + size) lies in some E820_TYPE_RAM
// record of table[0..count) (records may come in any order, adjacent or
// overlapping). A range that wraps past 2^64 is never RAM; an empty range
// always is.
bool e820_range_is_ram(const boot_e820_entry *table, u32 count, u64 start, u64 size);

// The same over records of every type (reserved, ACPI and NVS records hold
// firmware tables).
bool e820_range_is_listed(const boot_e820_entry *table, u32 count, u64 start, u64 size);
