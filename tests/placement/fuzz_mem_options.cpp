// libFuzzer target: the "memmap=", "mem=", "hugepagesz=" and "hugepages="
// parse of the random placement over arbitrary command lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/placement/kaslr.h"

// Feeds each input to kaslr_parse_mem_options as a kernel command line and aborts when the parse
// leaves the placement's globals outside their bounds. The input is cut to 4096 bytes, terminated
// and reached through a zeroed boot_params. Heap and placement state are set anew for each input,
// since one process runs many.
static boot_params g_bp;
static char g_cmdline[4096 + 1];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        size = 4096;
    memcpy(g_cmdline, data, size);
    g_cmdline[size] = '\0';

    memset(&g_bp, 0, sizeof(g_bp));
    u64 line = (u64)(uintptr_t)g_cmdline;
    g_bp.hdr.cmd_line_ptr = (u32)line;
    g_bp.ext_cmd_line_ptr = (u32)(line >> 32);
    active_boot_params = &g_bp;

    boot_heap_start = (u64)(uintptr_t)boot_heap_area;
    boot_heap_end = boot_heap_start + BOOT_HEAP_SIZE;
    boot_heap_next = 0;
    boot_heap_live = 0;

    memset(kaslr_avoid_list, 0, sizeof(kaslr_avoid_list));
    kaslr_memmap_count = 0;
    kaslr_memmap_overflow = false;
    kaslr_gb_pages_armed = false;
    kaslr_gb_pages_reserved = 0;
    const u64 start_limit = 1ull << 46;
    kaslr_mem_limit = start_limit;

    kaslr_parse_mem_options();

    // What the parse promises whatever the line holds.
    if (kaslr_memmap_count < 0 || kaslr_memmap_count > KASLR_MAX_MEMMAP_REGIONS)
        abort();
    // Overflow may be flagged only once the memmap table is full.
    if (kaslr_memmap_overflow && kaslr_memmap_count != KASLR_MAX_MEMMAP_REGIONS)
        abort();
    if (kaslr_mem_limit > start_limit || kaslr_mem_limit == 0)
        abort();
    if (boot_heap_live != 0)
        abort();
    // The parse may write from AVOID_MEMMAP_FIRST on; the entries before it stay zero.
    for (int i = 0; i < AVOID_MEMMAP_FIRST; i++)
        if (kaslr_avoid_list[i].start || kaslr_avoid_list[i].size)
            abort();
    return 0;
}
