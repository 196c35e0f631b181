// The extraction driver of the boot-protocol road: from the boot parameter
// block and the head code's output address to the kernel proper's entry.
#include "decompressor/extract/extract.h"

#include "decompressor/placement/acpi.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/interrupts/boot_idt.h"
#include "cc/cc_seams.h"
#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/extract/destination_memory.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/early_serial.h"
#include "decompressor/placement/kaslr.h"
#include "decompressor/runtime/port_io.h"
#include "decompressor/runtime/string_routines.h"
#include "decompressor/unpack/unpack.h"

// Carries the boot from the parameter block to the kernel's entry in one pass. extract_payload
// prepares the block, console and heap, lets kaslr_choose_location settle both addresses, checks
// them, and only then unpacks. The static helpers each serve one stage and pass results on through
// bp or the console globals, so the order of the calls matters.
#define VGA_MONO_MODE 7
#define VGA_MONO_TEXT 0xb0000ull
#define VGA_COLOUR_TEXT 0xb8000ull
#define VGA_MONO_CRTC 0x3b4
#define VGA_COLOUR_CRTC 0x3d4
#define DESTINATION_LIMIT (1ull << 46)

// "mem_encrypt=on" counts when it stands later than "mem_encrypt=off" (or
// the latter is absent); with no command line both are -1 and nothing is set.
static void note_memory_encryption_request(boot_params *bp)
{
    int on = boot_cmdline_find_option_bool("mem_encrypt=on");
    int off = boot_cmdline_find_option_bool("mem_encrypt=off");
    if (on > off)
        bp->hdr.xloadflags |= XLF_ENCRYPT_MEMORY;
}

static void console_state_from_screen_info(const boot_params *bp)
{
    if (bp->screen_info.orig_video_mode == VGA_MONO_MODE) {
        vga_text_memory = (u8 *)(uptr)VGA_MONO_TEXT;
        vga_crtc_port = VGA_MONO_CRTC;
    } else {
        vga_text_memory = (u8 *)(uptr)VGA_COLOUR_TEXT;
        vga_crtc_port = VGA_COLOUR_CRTC;
    }
    vga_lines = bp->screen_info.orig_video_lines;
    vga_columns = bp->screen_info.orig_video_cols;
}

static u64 destination_size(void)
{
    u64 out = payload_build_constants.payload_output_length;
    u64 footprint = payload_build_constants.kernel_image_footprint;
    // Room is needed for the larger of the unpacked output and the kernel's footprint. The mask
    // rounds up only for a power-of-two unit: with 0x200000, a size of 0x2300000 becomes
    // 0x2400000.
    u64 larger = out > footprint ? out : footprint;
    return (larger + KERNEL_ALIGN_UNIT - 1) & ~(KERNEL_ALIGN_UNIT - 1);
}

static void check_destination(u64 output, u64 virt_addr, u64 needed)
{
    if (output & (KERNEL_ALIGN_UNIT - 1))
        boot_fatal(EXTRACT_MSG_PHYS_ALIGN);
    if (virt_addr & (KERNEL_ALIGN_UNIT - 1))
        boot_fatal(EXTRACT_MSG_VIRT_ALIGN);
    if ((u64)(uptr)boot_heap_area >= DESTINATION_LIMIT)
        boot_fatal(EXTRACT_MSG_TOO_LARGE);
    if (virt_addr + needed > KERNEL_MAPPING_SIZE)
        boot_fatal(EXTRACT_MSG_VIRT_RANGE);
}

extern "C" u64 extract_payload(boot_params *bp, u8 *output_ptr)
{
    u64 output = (u64)(uptr)output_ptr;
    u64 virt_addr = KERNEL_LOAD_PHYS;

    bp->hdr.loadflags &= (u8)~LOADFLAG_RANDOMIZED;
    active_boot_params = bp;

    note_memory_encryption_request(bp);
    // The flag set just above survives because hdr is on the keep list. The ext_ halves of the
    // initrd and command-line addresses are not, so with the sentinel set the later checks read
    // them as 0.
    sanitize_boot_params(bp);

    console_state_from_screen_info(bp);
    // Defaults go in first because tdx_detect_guest overwrites the hooks in a TDX guest; the
    // reverse order would undo that.
    port_io_use_defaults();
    tdx_detect_guest();
    if (sev_status_word & SEV_STATUS_ES)
        vga_columns = vga_lines = 0;
    early_console_setup();

    // Stored after the sanitize step, which would clear this member.
    active_boot_params->acpi_rsdp_addr = find_acpi_rsdp();

    boot_heap_start = (u64)(uptr)boot_heap_area;
    boot_heap_end = boot_heap_start + BOOT_HEAP_SIZE;

    // Uses the head code's output, so it must run before kaslr_choose_location can change that
    // variable.
    check_initrd_clear_of_image(bp, (u64)(uptr)kernel_payload, output + bp->hdr.init_size);
    u64 needed = destination_size();
    kaslr_choose_location((u64)(uptr)kernel_payload, payload_build_constants.payload_input_length,
                          &output, needed, &virt_addr);
    check_destination(output, virt_addr, needed);
    check_destination_memory(bp, output, needed);

    // Acceptance has to precede unpacking, which writes to this range.
    if (find_unaccepted_memory_table())
        accept_memory(output, needed);

    u64 entry = unpack_kernel((u8 *)(uptr)output, virt_addr, boot_fatal);

    // Reported while the interrupt table still serves #VC: under SEV-ES the
    // console's port writes raise it.
    if (early_nmi_count) {
        console_write(EXTRACT_MSG_NMI);
        console_write_decimal((u64)early_nmi_count);
        console_write("\n");
    }
    teardown_exception_handling();
    // entry is an offset into the image: output 0x1000000 with entry 0x200 returns 0x1000200.
    return output + entry;
}
