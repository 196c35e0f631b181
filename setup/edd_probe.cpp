// Enhanced Disk Drive probe: INT 13h extensions and drive parameters of the
// drives 0x80-0x8f, and the MBR signature of each drive's first sector.
#include "setup/bios_probes.h"

#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/runtime/string_routines.h"
#include "setup/bios_call.h"
#include "setup/realmode_memory.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"
#include "setup/tty.h"

namespace {

edd_info scratch;

// 0 when the drive answers the extensions check; the record is filled.
int get_edd_info(u8 drive)
{
    bios_regs r;
    bios_regs_init(&r);
    r.ah = 0x41;
    r.bx = 0x55aa;
    r.dl = drive;
    bios_int_call(0x13, &r, &r);
    if ((r.eflags & X86_EFLAGS_CF) || r.bx != 0xaa55)
        return -1;

    scratch.device = drive;
    scratch.version = r.ah;
    scratch.interface_support = r.cx;

    bios_regs_init(&r);
    scratch.params.length = sizeof(scratch.params);
    r.ah = 0x48;
    r.dl = drive;
    r.si = setup_offset(&scratch.params);
    bios_int_call(0x13, &r, &r);

    bios_regs_init(&r);
    r.ah = 0x08;
    r.dl = drive;
    r.es = 0;
    r.di = 0;
    bios_int_call(0x13, &r, &r);
    if (!(r.eflags & X86_EFLAGS_CF)) {
        scratch.legacy_max_cylinder = (u16)(r.ch + ((r.cl & 0xc0) << 2));
        scratch.legacy_max_head = r.dh;
        scratch.legacy_sectors_per_track = r.cl & 0x3f;
    }
    return 0;
}

// Sector 0 of the drive into the heap; its MBR signature into slot k.
void read_mbr_signature(u8 drive, int k)
{
    u32 size = scratch.params.bytes_per_sector;
    if (size == 0)
        size = EDD_SECTOR_MIN;
    // A smaller sector would put the signature reads past the buffer.
    if (size < EDD_SECTOR_MIN)
        return;
    if (!(boot_params.hdr.loadflags & LOADFLAG_HEAP_VALID))
        return;

    u32 base = (u32)setup_segment() * 16;
    u32 linear = base + SETUP_END;
    u32 rem = linear % size;
    if (rem)
        linear += size - rem;
    u32 offset = linear - base;
    // The buffer must end at or below heap_end_ptr (an offset in the setup
    // segment) and inside the heap as realmode_main set it up.
    if (offset + size > boot_params.hdr.heap_end_ptr || offset + size > heap_end)
        return;

    u8 *buf = setup_segment_start + offset;
    for (u32 i = 0; i < size; i++)
        buf[i] = 0;

    bios_regs r;
    bios_regs_init(&r);
    r.ax = 0x0201;
    r.cx = 0x0001;
    r.dh = 0;
    r.dl = drive;
    r.bx = (u16)offset;
    bios_int_call(0x13, &r, &r);
    if (r.eflags & X86_EFLAGS_CF)
        return;

    u32 sig;
    u16 boot_sig;
    u8 *s = (u8 *)&sig;
    for (int i = 0; i < 4; i++)
        s[i] = buf[EDD_MBR_SIG_OFFSET + i];
    boot_sig = (u16)(buf[510] | (buf[511] << 8));
    boot_params.edd_mbr_sig_buffer[k] = sig;
    if (boot_sig == 0xaa55)
        boot_params.edd_mbr_sig_buf_entries = (u8)(k + 1);
}

}  // namespace

void edd_drive_probe(void)
{
    bool do_edd = true;
    bool do_mbr = true;
    char eddarg[8];
    if (cmdline_find_option("edd", eddarg, sizeof(eddarg)) > 0) {
        if (!strcmp(eddarg, "skipmbr") || !strcmp(eddarg, "skip"))
            do_mbr = false;
        else if (!strcmp(eddarg, "off"))
            do_edd = false;
    }
    // A command line out of reach answers -1 here: counted as present.
    bool quiet = cmdline_find_option_bool("quiet") != 0;

    if (!do_edd)
        return;
    if (!quiet)
        tty_printf("Probing EDD (edd=off to disable)... ");

    for (int k = 0; k < EDD_DRIVE_COUNT; k++) {
        u8 drive = (u8)(EDD_FIRST_DRIVE + k);
        realmode_memzero(&scratch, sizeof(scratch));
        if (!get_edd_info(drive) && boot_params.eddbuf_entries < BOOT_EDD_SLOTS)
            boot_params.eddbuf[boot_params.eddbuf_entries++] = scratch;
        if (do_mbr)
            read_mbr_signature(drive, k);
    }

    if (!quiet)
        tty_printf("ok\n");
}
