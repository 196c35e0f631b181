// Facts and checks of the test kernel's report. Every number is printed in
// hexadecimal with 0x; every inconsistency adds "<what>" to the final
// "TK FAIL" line.
#include "tests/test-kernel/tk_report.h"
#include "tests/test-kernel/tk_report_unaccepted.h"
#include "tests/test-kernel/tk_crc32.h"
#include "tests/test-kernel/tk_layout.h"
#include "tests/test-kernel/tk_out.h"
#include "tests/test-kernel/tk_report_video.h"
#include "tests/test-kernel/tk_report_boot_memory.h"
#include "tests/test-kernel/tk_report_efi_data.h"

namespace {

// Failures, joined with "; " on the final line.
struct tk_failures {
    // Only the pointers are kept, so each text must outlive the report; string literals do.
    const char *what[16];
    int count;
};

tk_failures failures;

// A failure that finds the array full loses its text but is still counted, so the verdict stays a
// failure however many there are.
void fail(const char *what)
{
    if (failures.count < (int)BOOT_ARRAY_SIZE(failures.what))
        failures.what[failures.count] = what;
    failures.count++;
}

void fact_hex(const char *key, u64 v)
{
    tk_key(key);
    tk_hex(v);
    tk_end_line();
}

void fact_text(const char *key, const char *text)
{
    tk_key(key);
    tk_puts(text);
    tk_end_line();
}

// Widening hi before the shift matters: shifting a 32-bit value by 32 is undefined.
u64 join(u32 lo, u32 hi)
{
    return (u64)lo | ((u64)hi << 32);
}

// True when [start, start + size) is covered by RAM records of the memory
// table (adjacent or overlapping records may share the range).
bool range_in_ram(const boot_params *bp, u64 start, u64 size)
{
    // pos is the first address not yet known to be covered. Passes repeat until one moves nothing,
    // so the records need no sorting. For 0x1000 to 0x4000 with records [0x2000, 0x4000) and then
    // [0x1000, 0x2000), the first pass reaches 0x2000 and the second 0x4000, which is the end. A
    // size of zero counts as covered.
    u64 pos = start;
    u64 end = start + size;
    // The count comes from the loader, so it is cut to the slots that the table really has.
    int n = bp->e820_entries > BOOT_E820_SLOTS ? BOOT_E820_SLOTS : bp->e820_entries;
    bool moved = true;
    while (pos < end && moved) {
        moved = false;
        for (int i = 0; i < n; i++) {
            const boot_e820_entry &e = bp->e820_table[i];
            if (e.type != E820_TYPE_RAM || e.size == 0)
                continue;
            u64 e_end = e.addr + e.size;
            // A record is used only if it contains pos, so each move strictly raises pos and the
            // outer loop must end.
            if (e.addr <= pos && pos < e_end) {
                pos = e_end;
                moved = true;
            }
        }
    }
    return pos >= end;
}

void report_cmdline(const boot_params *bp)
{
    u64 ptr = join(bp->hdr.cmd_line_ptr, bp->ext_cmd_line_ptr);
    tk_key("cmdline");
    // A zero pointer means no command line: the value stays empty and no failure is recorded.
    if (ptr) {
        const char *s = (const char *)(uptr)ptr;
        int n = 0;
        while (n < CMDLINE_LIMIT && s[n])
            tk_putc(s[n++]);
        // n gets this far only when none of the first CMDLINE_LIMIT bytes is zero.
        if (n == CMDLINE_LIMIT)
            fail("command line not terminated within 2048 bytes");
    }
    tk_end_line();
}

void report_e820(const boot_params *bp, const tk_machine *m)
{
    fact_hex("e820", bp->e820_entries);
    if (bp->e820_entries == 0)
        fail("empty memory table");
    if (bp->e820_entries > BOOT_E820_SLOTS)
        fail("memory table count above 128");
    int n = bp->e820_entries > BOOT_E820_SLOTS ? BOOT_E820_SLOTS : bp->e820_entries;
    for (int i = 0; i < n; i++) {
        const boot_e820_entry &e = bp->e820_table[i];
        tk_puts("TK e820.");
        tk_hex((u64)i);
        tk_putc('=');
        const u64 record[] = {e.addr, e.size, e.type};
        tk_hex_list(record, 3);
        tk_end_line();
    }
    // With no records there is nothing to compare against, and the empty table has already been
    // recorded as a failure.
    if (n && !range_in_ram(bp, m->phys, m->footprint))
        fail("kernel not inside RAM of the memory table");
}

void report_efi(const boot_params *bp)
{
    const efi_info &e = bp->efi_info;
    const char *kind = "none";
    if (e.efi_loader_signature == LOADER_SIG_EFI64)
        kind = "EL64";
    else if (e.efi_loader_signature == LOADER_SIG_EFI32)
        kind = "EL32";
    fact_text("efi", kind);
    // Without a known signature the other efi_info fields mean nothing, so they are neither
    // printed nor checked.
    if (e.efi_loader_signature != LOADER_SIG_EFI64 && e.efi_loader_signature != LOADER_SIG_EFI32)
        return;
    u64 systab = join(e.efi_systab, e.efi_systab_hi);
    u64 memmap = join(e.efi_memmap, e.efi_memmap_hi);
    fact_hex("efi.systab", systab);
    tk_key("efi.memmap");
    const u64 map[] = {memmap, e.efi_memmap_size, e.efi_memdesc_size, e.efi_memdesc_version};
    tk_hex_list(map, 4);
    tk_end_line();
    if (systab == 0)
        fail("efi_info without a system table");
    // 32-bit firmware hands out 32-bit addresses, so both upper halves have to be zero.
    if (e.efi_loader_signature == LOADER_SIG_EFI32 && (e.efi_systab_hi || e.efi_memmap_hi))
        fail("efi_info of 32-bit firmware with addresses above 4 GiB");
    // 40 bytes reach to the end of the attributes, the last field report_efi_map reads. Testing
    // the descriptor size first also keeps a zero from becoming the divisor of the remainder
    // below.
    if (memmap == 0 || e.efi_memmap_size == 0 || e.efi_memdesc_size < 40 ||
        e.efi_memmap_size % e.efi_memdesc_size != 0)
        fail("efi_info memory map inconsistent");
}

// The EFI memory map that efi_info names, one line per descriptor
// ("efi.md.<i>=type,physical start,pages,attributes"), so that a boot test
// can convert it the way the stub does and compare it with the memory table.
void report_efi_map(const boot_params *bp)
{
    const efi_info &e = bp->efi_info;
    if (e.efi_loader_signature != LOADER_SIG_EFI64 && e.efi_loader_signature != LOADER_SIG_EFI32)
        return;
    u64 memmap = join(e.efi_memmap, e.efi_memmap_hi);
    // report_efi records a bad map as a failure but does not stop the report, so the conditions
    // are tested again before anything is read through the address.
    if (memmap == 0 || e.efi_memdesc_size < 40 || e.efi_memmap_size % e.efi_memdesc_size != 0)
        return;
    u64 count = e.efi_memmap_size / e.efi_memdesc_size;
    // The full count is printed before the limit is applied, so a reader can tell when the listing
    // was cut short.
    fact_hex("efi.md", count);
    if (count > TK_EFI_MAP_LIMIT)
        count = TK_EFI_MAP_LIMIT;
    for (u64 i = 0; i < count; i++) {
        // The step is the size the firmware gave, which may exceed the fields read here: with
        // 48-byte descriptors, entry 2 starts at memmap + 96.
        const u8 *d = (const u8 *)(uptr)(memmap + i * e.efi_memdesc_size);
        tk_puts("TK efi.md.");
        tk_hex(i);
        tk_putc('=');
        // Offset 16, the virtual start, is left out of the line.
        const u64 desc[] = {*(const u32 *)d, *(const u64 *)(d + 8), *(const u64 *)(d + 24),
                            *(const u64 *)(d + 32)};
        tk_hex_list(desc, 4);
        tk_end_line();
    }
}

void report_initrd(const boot_params *bp, const tk_machine *m)
{
    u64 base = join(bp->hdr.ramdisk_image, bp->ext_ramdisk_image);
    u64 size = join(bp->hdr.ramdisk_size, bp->ext_ramdisk_size);
    tk_key("initrd");
    if (size == 0) {
        tk_puts("none");
        tk_end_line();
        return;  // an address without a size is no initrd

    }
    if (base == 0) {
        tk_puts("none");
        tk_end_line();
        fail("initrd size without an address");
        return;
    }
    // Only a disk that lies in RAM and clear of the kernel is read.
    bool readable = true;
    // Both ranges are half-open, so a disk that merely touches the kernel passes. With the kernel
    // at [0x1000000, 0x1800000), a disk at 0x1800000 is accepted and one at 0x17ff000 overlaps.
    if (base < m->phys + m->footprint && m->phys < base + size) {
        fail("initrd overlaps the kernel");
        readable = false;
    }
    // An empty memory table cannot confirm or refute the range; report_e820 has already failed it,
    // and the disk is still read.
    if (bp->e820_entries && !range_in_ram(bp, base, size)) {
        fail("initrd not inside RAM of the memory table");
        readable = false;
    }
    const u64 disk[] = {base, size};
    tk_hex_list(disk, 2);
    tk_putc(',');
    if (readable)
        tk_hex(tk_crc32((const u8 *)(uptr)base, size));
    else
        tk_puts("unread");
    tk_end_line();
}

void report_screen(const boot_params *bp)
{
    const screen_info &s = bp->screen_info;
    tk_key("screen");
    const u64 text[] = {s.orig_video_isVGA, s.orig_video_mode, s.orig_video_cols, s.orig_video_lines};
    tk_hex_list(text, 4);
    tk_end_line();
    // The lfb fields describe a linear frame buffer only for these two types, so a text screen
    // gets no lfb line.
    if (s.orig_video_isVGA == SCREEN_TYPE_VESA_LFB || s.orig_video_isVGA == SCREEN_TYPE_EFI_FB) {
        u64 base = join(s.lfb_base, s.ext_lfb_base);
        tk_key("lfb");
        const u64 lfb[] = {base, s.lfb_width, s.lfb_height, s.lfb_depth, s.lfb_linelength};
        tk_hex_list(lfb, 5);
        tk_end_line();
        // The line length is compared in bits, which avoids rounding depths that are not whole
        // bytes: 1024 pixels of 32 bits need 32768 bits, exactly a line length of 4096. The casts
        // keep the products from wrapping at 32 bits.
        if (base == 0 || s.lfb_width == 0 || s.lfb_height == 0 || s.lfb_depth == 0 ||
            (u64)s.lfb_linelength * 8 < (u64)s.lfb_width * s.lfb_depth)
            fail("frame buffer record inconsistent");
    }
}

void report_setup_data(const boot_params *bp)
{
    u64 node = bp->hdr.setup_data;
    u64 count = 0;
    // The limit ends the walk on a chain that loops back on itself. A chain of exactly 256 nodes
    // passes, because node is zero after the last one; a nonzero node after the loop means the
    // limit stopped it.
    while (node && count < TK_SETUP_DATA_WALK_LIMIT) {
        count++;
        node = ((const setup_data *)(uptr)node)->next;
    }
    fact_hex("setup_data", count);
    if (node)
        fail("setup_data chain longer than 256 nodes");
}

void report_placement(const tk_machine *m)
{
    // The first 64-bit probe is the reference for every other one. tk_main puts the writable
    // table's deltas first and the read-only table's after them, so an index of TK_PROBE_KINDS or
    // more in the disagree line points to the second table.
    s64 delta = m->deltas[0];
    fact_hex("phys", m->phys);
    fact_hex("virt", TK_LINK_VIRT + (u64)delta);
    fact_hex("delta", (u64)delta);
    for (int i = 1; i < TK_PROBE_TABLES * TK_PROBE_KINDS; i++) {
        if (m->deltas[i] != delta) {
            tk_key("delta.disagree");
            const u64 disagree[] = {(u64)i, (u64)m->deltas[i]};
            tk_hex_list(disagree, 2);
            tk_end_line();
            fail("relocation probes disagree");
            // One line and one failure are enough; further mismatches would only use up room in
            // the failure list.
            break;
        }
    }
    // The unsigned cast is harmless for a negative delta, since 2^64 is itself a multiple of 2
    // MiB.
    if ((u64)delta % TK_ALIGN_2M != 0)
        fail("relocation delta not a multiple of 2 MiB");
    u64 virt_start = TK_LINK_VIRT + (u64)delta;
    // The offset into the area is compared with the room left after the footprint. With delta 0
    // the offset is 0x1000000, so the footprint may be at most 0x3f000000. A start below
    // TK_MAP_BASE wraps to a huge offset and fails too.
    if (virt_start - TK_MAP_BASE > TK_MAP_SIZE - m->footprint)
        fail("virtual placement outside the kernel mapping");
    if (m->phys % TK_ALIGN_2M != 0)
        fail("physical address not 2 MiB-aligned");
    if (!m->rodata_placed || !m->data_placed)
        fail("segments not placed by their physical addresses");
}

// The setup header as the kernel received it (123 bytes, two hexadecimal
// digits each) and the EDD results of a BIOS boot: record count, count of
// MBR signature slots, and the signatures in those slots.
void report_bios_records(const boot_params *bp)
{
    static const char digits[] = "0123456789abcdef";
    const u8 *h = (const u8 *)&bp->hdr;
    tk_key("hdr");
    // Bytes go out in memory order, high digit first, so multi-byte fields appear little-endian.
    for (u32 i = 0; i < sizeof(bp->hdr); i++) {
        tk_putc(digits[h[i] >> 4]);
        tk_putc(digits[h[i] & 15]);
    }
    tk_end_line();
    tk_key("edd");
    const u64 edd[] = {bp->eddbuf_entries, bp->edd_mbr_sig_buf_entries};
    tk_hex_list(edd, 2);
    tk_end_line();
    // The edd line above shows the count as received; only this loop is held to the slots of the
    // buffer.
    u32 n = bp->edd_mbr_sig_buf_entries;
    if (n > BOOT_EDD_MBR_SIG_SLOTS)
        n = BOOT_EDD_MBR_SIG_SLOTS;
    tk_key("edd.sig");
    for (u32 i = 0; i < n; i++) {
        if (i)
            tk_putc(',');
        tk_hex(bp->edd_mbr_sig_buffer[i]);
    }
    tk_end_line();
}

} // namespace

int tk_report(const boot_params *bp, const tk_machine *m)
{
    // The list is static, so it is emptied here for callers that run the report more than once in
    // one process.
    failures.count = 0;
    tk_puts("TK begin\n");
    fact_hex("boot_params", m->boot_params);
    // A null bp is a failure but not the end: placement, entry state and paging depend only on m
    // and are still reported.
    if (!bp) {
        fail("no boot_params");
    } else {
        fact_hex("loader", bp->hdr.type_of_loader);
        fact_hex("loadflags", bp->hdr.loadflags);
        fact_hex("sentinel", m->sentinel);
        report_cmdline(bp);
        report_e820(bp, m);
        report_efi(bp);
        if (m->efi_map_readable)
            report_efi_map(bp);
        tk_report_unaccepted(bp, m);
        // The helper prints its own lines and returns at most one failure text, or null. With the
        // flag off it is not called, so the firmware tables are not touched.
        if (const char *what = m->efi_tables_readable ? tk_report_efi_data(bp) : nullptr)
            fail(what);
    }
    report_placement(m);
    if (bp) {
        report_initrd(bp, m);
        fact_hex("secure_boot", bp->secure_boot);
        if (bp->secure_boot > 3)
            fail("secure_boot value above 3");
        report_screen(bp);
        if (const char *what = tk_report_video(bp, m))
            fail(what);
        fact_hex("acpi_rsdp", bp->acpi_rsdp_addr);
        fact_hex("cc_blob", bp->cc_blob_address);
        report_setup_data(bp);
        report_bios_records(bp);
        tk_report_efi_devices(bp);
    }
    tk_report_entry_state(m);
    tk_key("la57");
    tk_putc(m->la57 ? '1' : '0');
    tk_end_line();
    if (const char *why = tk_report_paging_depth(&m->paging))
        fail(why);
    tk_report_boot_memory();
    if (failures.count == 0) {
        tk_puts("TK PASS\n");
        return TK_EXIT_PASS;
    }
    tk_puts("TK FAIL ");
    // The count can be higher than the number of stored texts, so the loop is limited to what the
    // array holds.
    int shown = failures.count < (int)BOOT_ARRAY_SIZE(failures.what) ? failures.count
                                                                    : (int)BOOT_ARRAY_SIZE(failures.what);
    for (int i = 0; i < shown; i++) {
        if (i)
            tk_puts("; ");
        tk_puts(failures.what[i]);
    }
    tk_end_line();
    return TK_EXIT_FAIL;
}
