// The test kernel's report: checks what it was handed and writes the "TK"
// lines on COM1. Separated from the entry so that host tests can drive it
// with a made-up boot_params and machine state.
#pragma once

#include "boot/bootparam.h"
#include "lib/types.h"
#include "tests/test-kernel/tk_probes.h"
#include "tests/test-kernel/tk_report_paging_depth.h"

#define TK_PROBE_TABLES 2
#define TK_SETUP_DATA_WALK_LIMIT 256
#define TK_EFI_MAP_LIMIT 512

// What the kernel found out about itself before the report.
struct tk_machine {
    u64 boot_params;        // RSI at entry
    u64 phys;               // run-time (identity-mapped) address of its first byte
    u64 footprint;          // bytes from its first byte to the end of its zero-initialised area
    s64 deltas[TK_PROBE_TABLES * TK_PROBE_KINDS];
    bool rodata_placed;     // the read-only segment's magic word is where it belongs
    bool data_placed;       // likewise for the data segment
    bool la57;              // CR4.LA57
    bool efi_map_readable;  // efi_info's memory map may be read and listed (the
                            // kernel itself; host tests with made-up addresses leave it off)
    tk_paging_facts paging; // low-memory checksum and data selectors
    bool video_readable;    // the text screen and the CRTC may be read (likewise)
    bool fb_painted;        // the frame-buffer pattern was painted
    bool efi_tables_readable; // efi_info's system table and its configuration table may be read (likewise)
    u64 entry_rflags;       // RFLAGS as the image handed them over
    u64 cr4;                // CR4 at entry
    u8 sentinel;            // boot_params.sentinel as handed over, before the kernel's sanitize step
};

// The processor state the kernel was entered with (tk_report_entry_state.cpp).
void tk_report_entry_state(const tk_machine *m);

// Writes the whole report (from "TK begin" to "TK PASS" or "TK FAIL ...")
// and returns the verdict for the exit port (TK_EXIT_PASS or TK_EXIT_FAIL).
int tk_report(const boot_params *bp, const tk_machine *m);

// Facts of the EFI device steps (tk_report_efi_devices.cpp).
void tk_report_efi_devices(const boot_params *bp);
