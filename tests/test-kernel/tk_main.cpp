// The test kernel's main routine: gathers what it can see of itself (where
// it runs, what its relocation probes say, whether its segments sit at their
// physical addresses) and hands over to the report.
#include "arch/primitives.h"
#include "decompressor/extract/boot_params_sanitize.h"
#include "tests/test-kernel/tk_layout.h"
#include "tests/test-kernel/tk_out.h"
#include "tests/test-kernel/tk_probes.h"
#include "tests/test-kernel/tk_report.h"
#include "tests/test-kernel/tk_report_video.h"

#pragma GCC visibility push(hidden)
extern "C" {
extern u8 _text[];
extern u8 _end[];
extern u8 tk_anchor_text[];
extern u8 tk_anchor_data[];
extern tk_probe_fields tk_probe_table;
extern tk_probe_fields tk_probe_table_ro;
extern const u64 tk_rodata_magic;
extern const u64 tk_data_magic;
extern const u64 tk_entry_rflags;
int tk_main(boot_params *bp);
}
#pragma GCC visibility pop

// Link-time (virtual) address of something the code reaches RIP-relatively.
static u64 link_address(const void *p)
{
    return TK_LINK_VIRT + (u64)((const u8 *)p - _text);
}

int tk_main(boot_params *bp)
{
    tk_serial_init();
    tk_machine m = {};
    m.boot_params = (u64)(uptr)bp;
    // The kernel proper's first step: what a loader copied from the image's
    // first sectors (sentinel set) is cleared outside the keep list, so the
    // report shows what the kernel would use.
    if (bp) {
        m.sentinel = bp->sentinel;
        sanitize_boot_params(bp);
    }
    m.phys = (u64)(uptr)_text;
    m.footprint = (u64)(_end - _text);

    tk_probe_links links = {};
    links.target_a = link_address(tk_anchor_text);
    links.target_b = link_address(tk_anchor_data);
    links.target_32 = link_address(tk_anchor_text);
    links.target_32s = link_address(tk_anchor_data);
    links.inv32_field = link_address(&tk_probe_table.inv32);
    tk_probe_deltas(&tk_probe_table, &links, &m.deltas[0]);

    tk_probe_links ro = {};
    ro.target_a = link_address(tk_anchor_data);
    ro.target_b = link_address(tk_anchor_text);
    ro.target_32 = link_address(tk_anchor_data);
    ro.target_32s = link_address(tk_anchor_text);
    ro.inv32_field = link_address(&tk_probe_table_ro.inv32);
    tk_probe_deltas(&tk_probe_table_ro, &ro, &m.deltas[TK_PROBE_KINDS]);

    // The two later segments start 2 MiB and 4 MiB after the text (the
    // linker script asserts it); RIP-relative reads find their first words
    // only when each segment went to its physical address.
    m.rodata_placed = *(const volatile u64 *)&tk_rodata_magic == TK_RODATA_MAGIC;
    m.data_placed = *(const volatile u64 *)&tk_data_magic == TK_DATA_MAGIC &&
                    *(const volatile u64 *)tk_anchor_data == TK_ANCHOR_DATA_VALUE;
    m.la57 = (prim_read_cr4() >> 12) & 1;
    m.cr4 = prim_read_cr4();
    m.entry_rflags = *(const volatile u64 *)&tk_entry_rflags;
    m.efi_map_readable = true;
    tk_gather_paging_facts(&m.paging);
    m.video_readable = bp != nullptr;
    m.fb_painted = bp && tk_video_paint(bp);
    m.efi_tables_readable = true;
    int verdict = tk_report(bp, &m);
    tk_video_hold(bp);
    return verdict;
}
