// The destination against the memory table and the loader's data.
#include "decompressor/extract/destination_memory.h"

#include "boot/setup_data_chain.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/placement/kaslr.h"
#include "decompressor/runtime/ram_range.h"
#include "decompressor/runtime/string_routines.h"

namespace {

// Compares half-open address ranges and stops the boot at the first conflict.
// check_destination_memory holds one span against the RAM records and then against what the loader
// passed, with the setup-data chain last. check_initrd_clear_of_image applies the same overlap
// test to a different range.
struct span {
    u64 start;
    u64 end;
};

bool overlaps(span d, u64 start, u64 size)
{
    // Ranges that merely touch do not overlap: for d = [0x1000, 0x3000), a start of 0x3000 fails
    // the first comparison. Size 0 stands for an absent item.
    return size != 0 && start < d.end && d.start < start + size;
}

void refuse_overlap(span d, u64 start, u64 size, const char *message)
{
    if (overlaps(d, start, size))
        boot_fatal(message);
}

u64 initrd_start(const boot_params *bp)
{
    return (u64)bp->hdr.ramdisk_image | ((u64)bp->ext_ramdisk_image << 32);
}

u64 initrd_size(const boot_params *bp)
{
    return (u64)bp->hdr.ramdisk_size | ((u64)bp->ext_ramdisk_size << 32);
}

void check_ram(const boot_params *bp, span d)
{
    // The loader's count is capped at the slots the table has, so the scan stays inside the array.
    u32 count = bp->e820_entries < BOOT_E820_SLOTS ? bp->e820_entries : BOOT_E820_SLOTS;
    if (count == 0)
        return;
    if (!e820_range_is_ram(bp->e820_table, count, d.start, d.end - d.start))
        boot_fatal(EXTRACT_MSG_NOT_RAM);
}

void check_setup_data(const boot_params *bp, span d)
{
    setup_data_walk w;
    setup_data_walk_begin(&w, bp);
    while (setup_data *node = setup_data_walk_next(&w)) {
        refuse_overlap(d, (u64)(uptr)node, sizeof(setup_data) + node->len, EXTRACT_MSG_OVER_SETUP_DATA);
        if (node->type == SETUP_DATA_INDIRECT) {
            const setup_indirect *ind = (const setup_indirect *)node->data;
            // The node's own bytes were tested above; the data it points to lies elsewhere and
            // needs its own test.
            if (ind->type != SETUP_DATA_INDIRECT)
                refuse_overlap(d, ind->addr, ind->len, EXTRACT_MSG_OVER_SETUP_DATA);
        }
    }
}

} // namespace

void check_initrd_clear_of_image(const boot_params *bp, u64 input, u64 window_end)
{
    if (window_end > input)
        refuse_overlap({input, window_end}, initrd_start(bp), initrd_size(bp), EXTRACT_MSG_INITRD_UNDER_IMAGE);
}

void check_destination_memory(const boot_params *bp, u64 output, u64 needed)
{
    span d = {output, output + needed};
    check_ram(bp, d);
    refuse_overlap(d, initrd_start(bp), initrd_size(bp), EXTRACT_MSG_OVER_INITRD);
    u64 cmdline = (u64)bp->hdr.cmd_line_ptr | ((u64)bp->ext_cmd_line_ptr << 32);
    // The added 1 covers the terminating NUL, and strnlen bounds the scan of an unterminated
    // string.
    if (cmdline)
        refuse_overlap(d, cmdline, strnlen((const char *)(uptr)cmdline, KASLR_CMDLINE_MAX) + 1,
                       EXTRACT_MSG_OVER_CMDLINE);
    refuse_overlap(d, (u64)(uptr)bp, BOOT_PARAMS_SIZE, EXTRACT_MSG_OVER_BOOT_PARAMS);
    check_setup_data(bp, d);
}
