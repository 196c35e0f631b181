// Random placement of the kernel proper on the boot-protocol road: a random
// 2 MiB-aligned physical slot in free RAM that avoids every range in use, and
// a random virtual offset below the 1 GiB kernel mapping.
#pragma once

#include "decompressor/placement/mem_range.h"
#include "lib/types.h"

#define KERNEL_ALIGN_UNIT 0x200000ull
#define KERNEL_LOAD_PHYS 0x1000000ull
#define KERNEL_MAPPING_SIZE 0x40000000ull
#define KASLR_MINIMUM_CAP 0x20000000ull
#define KASLR_GB_PAGE_SIZE 0x40000000ull
#define KASLR_MAX_SLOT_AREAS 100
#define KASLR_AVOID_SLOTS 8
#define KASLR_MAX_MEMMAP_REGIONS 4
#define KASLR_CMDLINE_MAX 2047

enum kaslr_avoid_slot {
    AVOID_DECOMPRESSOR = 0,
    AVOID_INITRD = 1,
    AVOID_CMDLINE = 2,
    AVOID_BOOT_PARAMS = 3,
    AVOID_MEMMAP_FIRST = 4,
};

struct kaslr_slot_area {
    u64 addr;
    u64 slots;
};

// Chooses the physical destination (*output, in/out) and the virtual
// address (*virt_addr, out) of the kernel proper. output_size is the kernel's
// footprint rounded up to 2 MiB. input is the compressed payload's address in
// the running image; input_length is not read.
void kaslr_choose_location(u64 input, u64 input_length, u64 *output, u64 output_size,
                           u64 *virt_addr);

// The steps of the choice, exposed for tests and the option fuzzer.
void kaslr_parse_mem_options(void);
void kaslr_parse_memmap(char *value);
bool kaslr_scan_memory_entry(const mem_range *region, u64 minimum, u64 image_size);
void kaslr_scan_region(u64 start, u64 size, u64 minimum, u64 image_size);
void kaslr_add_slot_area(const mem_range *region, u64 image_size);
bool kaslr_first_overlap(u64 start, u64 end, mem_range *overlap);
u64 kaslr_pick_random_slot(void);
void kaslr_walk_memory(u64 minimum, u64 image_size);

// State of one choice; all zero when the call starts (zero-initialised data).
extern mem_range kaslr_avoid_list[KASLR_AVOID_SLOTS];
extern kaslr_slot_area kaslr_slot_areas[KASLR_MAX_SLOT_AREAS];
extern u32 kaslr_slot_area_count;
extern u64 kaslr_slot_total;
extern u64 kaslr_mem_limit;
extern int kaslr_memmap_count;
extern bool kaslr_memmap_overflow;
extern bool kaslr_gb_pages_armed;
extern u64 kaslr_gb_pages_reserved;
extern int immovable_region_count;

// Messages.
#define KASLR_MSG_NOKASLR "KASLR disabled: 'nokaslr' on cmdline."
#define KASLR_MSG_REPEATED_1G "Repeatedly set hugeTLB page size of 1G!\n"
#define KASLR_MSG_INVALID_PHYS "Invalid physical address chosen!\n"
#define KASLR_MSG_NO_REGION "Physical KASLR disabled: no suitable memory region!"
#define KASLR_MSG_NO_TMP_CMDLINE "Failed to allocate space for tmp_cmdline"
