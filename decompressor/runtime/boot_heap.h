// The decompressor's boot heap: a bump allocator over one static 64 KiB
// buffer in the zero-initialised data.
//
// Set-up (by the extraction driver, or by the unpacker when it finds
// boot_heap_start still 0): boot_heap_start = (u64)boot_heap_area,
// boot_heap_end = boot_heap_start + BOOT_HEAP_SIZE; nothing else.
//
// boot_heap_alloc(size): NULL for size < 0 (nothing changes); otherwise the
// base (boot_heap_next, or boot_heap_start while next is 0) aligned up to 8,
// and boot_heap_next = base + size at once. When boot_heap_end != 0 and the
// new boot_heap_next >= boot_heap_end the result is NULL and the space stays
// consumed (every later request fails until the live count next reaches 0);
// otherwise boot_heap_live += 1 and base is returned. Memory is not cleared.
//
// boot_heap_free(ptr): ptr is not looked at; boot_heap_live -= 1, and when it
// reaches 0 boot_heap_next = boot_heap_start (all space reclaimed).
#pragma once

#include "lib/types.h"

#define BOOT_HEAP_SIZE 0x10000

extern u8 boot_heap_area[BOOT_HEAP_SIZE];
extern u64 boot_heap_start;
extern u64 boot_heap_end;
extern u64 boot_heap_next;
extern int boot_heap_live;

void *boot_heap_alloc(int size);
void boot_heap_free(void *ptr);
