// The choice of the kernel proper's physical destination and virtual offset
// on the boot-protocol road.
#include "decompressor/placement/acpi.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_random.h"
#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/placement/kaslr.h"
#include "boot/placement_seams.h"
#include "decompressor/runtime/string_routines.h"

// Picks a random physical slot and, independently, a random virtual address for the kernel. The
// order of steps matters: the memory limit is set first because options can only lower it, and the
// avoid list, the options and the immovable ranges must be in place before memory is walked. These
// steps communicate through the shared kaslr_ variables and immovable_region_count. If no physical
// slot fits, the destination stays as it was while the virtual address is still randomised.
#define KASLR_MEM_LIMIT_4LEVEL (1ull << 46)
#define KASLR_MEM_LIMIT_5LEVEL (1ull << 52)
#define KASLR_VIRT_SPAN (KERNEL_MAPPING_SIZE - KERNEL_LOAD_PHYS) // 0x3f000000

static void kaslr_fill_avoid_list(u64 input, u64 output, u64 cmdline)
{
    const boot_params *bp = active_boot_params;
    // One range runs from the payload to the end of the decompressor's working area. With output
    // 0x1000000, init_size 0x3000000 and input 0x3400000 the size is 0xc00000, ending at
    // 0x4000000.
    kaslr_avoid_list[AVOID_DECOMPRESSOR] = {input, output + bp->hdr.init_size - input};
    kaslr_avoid_list[AVOID_INITRD] = {
        (u64)bp->hdr.ramdisk_image | ((u64)bp->ext_ramdisk_image << 32),
        (u64)bp->hdr.ramdisk_size | ((u64)bp->ext_ramdisk_size << 32)};
    if (cmdline)
        kaslr_avoid_list[AVOID_CMDLINE] = {
            cmdline, strnlen((const char *)(uptr)cmdline, KASLR_CMDLINE_MAX) + 1};
    kaslr_avoid_list[AVOID_BOOT_PARAMS] = {(u64)(uptr)bp, BOOT_PARAMS_SIZE};
}

// The physical destination, 0 when none is suitable.
static u64 kaslr_choose_physical(u64 minimum, u64 image_size)
{
    if (minimum + image_size > kaslr_mem_limit || kaslr_memmap_overflow)
        return 0;

    kaslr_walk_memory(minimum, image_size);
    u64 addr = kaslr_slot_total ? kaslr_pick_random_slot() : 0;
    // The 0 that stands for no slots is below minimum, so it is also caught here and warned about.
    if (addr < minimum || addr + image_size > kaslr_mem_limit) {
        warn(KASLR_MSG_INVALID_PHYS);
        return 0;
    }
    return addr;
}

static u64 kaslr_choose_virtual(u64 image_size)
{
    u64 r = kaslr_get_random_long("Virtual");
    // image_size must not exceed the span, or the subtraction wraps. A 64 MiB image has (1008 -
    // 64) / 2 + 1 = 473 slots, and the last starts at 960 MiB and ends exactly at 1 GiB.
    u64 slots = (KASLR_VIRT_SPAN - image_size) / KERNEL_ALIGN_UNIT + 1;
    return KERNEL_LOAD_PHYS + (r % slots) * KERNEL_ALIGN_UNIT;
}

void kaslr_choose_location(u64 input, u64 input_length, u64 *output, u64 output_size,
                           u64 *virt_addr)
{
    (void)input_length;
    // This return comes before any store, so both outputs keep the caller's values and the
    // randomized flag is not set here.
    if (boot_cmdline_find_option_bool("nokaslr")) {
        warn(KASLR_MSG_NOKASLR);
        return;
    }

    active_boot_params->hdr.loadflags |= LOADFLAG_RANDOMIZED;
    kaslr_mem_limit = pgtable_l5_enabled ? KASLR_MEM_LIMIT_5LEVEL : KASLR_MEM_LIMIT_4LEVEL;

    u64 cmdline = boot_cmdline_address();
    kaslr_fill_avoid_list(input, *output, cmdline);
    if (cmdline)
        kaslr_parse_mem_options();

    immovable_region_count = scan_srat_immovable_regions();

    // The lower bound is the current destination, capped at 512 MiB so that a high load address
    // does not rule out the memory below it.
    u64 minimum = *output < KASLR_MINIMUM_CAP ? *output : KASLR_MINIMUM_CAP;
    minimum = (minimum + KERNEL_ALIGN_UNIT - 1) & ~(KERNEL_ALIGN_UNIT - 1);

    u64 phys = kaslr_choose_physical(minimum, output_size);
    if (!phys)
        warn(KASLR_MSG_NO_REGION);
    else
        *output = phys;

    *virt_addr = kaslr_choose_virtual(output_size);
}
