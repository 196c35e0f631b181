// The boot heap: bump allocation, reclaimed as a whole.
#include "decompressor/runtime/boot_heap.h"

// Hands out scratch memory by moving one pointer up through a static array. Single blocks are not
// reclaimed: the pointer rewinds only when the count of live blocks falls back to zero.
u8 boot_heap_area[BOOT_HEAP_SIZE] __attribute__((aligned(16)));
u64 boot_heap_start;
u64 boot_heap_end;
u64 boot_heap_next;
int boot_heap_live;

void *boot_heap_alloc(int size)
{
    if (size < 0)
        return nullptr;
    u64 base = boot_heap_next ? boot_heap_next : boot_heap_start;
    // Rounding happens before the size is added: with next at 0x1003, a 5-byte request gets 0x1008
    // and leaves next at 0x100d.
    base = (base + 7) & ~7ull;
    boot_heap_next = base + (u64)size;
    if (boot_heap_end != 0 && boot_heap_next >= boot_heap_end)
        return nullptr;
    boot_heap_live++;
    return (void *)(uptr)base;
}

void boot_heap_free(void *ptr)
{
    (void)ptr;
    if (--boot_heap_live == 0)
        boot_heap_next = boot_heap_start;
}
