// Candidate destinations: free memory from the EFI map or the e820 table,
// cut around every range in use, kept as runs of 2 MiB slots.
#include "boot/setup_data_chain.h"
#include "decompressor/placement/acpi.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_random.h"
#include "decompressor/placement/efi_info.h"
#include "decompressor/placement/kaslr.h"
#include "boot/placement_seams.h"
#include "efi/efi_records.h"

// Collects the places where the kernel could go and draws one at random. A walk over the EFI map
// or the e820 table passes each usable range on, clipped to immovable memory if such ranges are
// known. The range is then cut around everything in use, and each remaining piece is stored as a
// run of 2 MiB slots. The runs and their total are shared state that grows during the walk, so the
// draw must come after it. All walking stops once the area table is full.
static u64 align_up(u64 v, u64 unit) { return (v + unit - 1) & ~(unit - 1); }
static u64 align_down(u64 v, u64 unit) { return v & ~(unit - 1); }

// A full table drops the run without adding to the total, so kaslr_slot_total stays the sum of the
// stored runs, which the draw relies on.
static void kaslr_store_slot_area(u64 addr, u64 slots)
{
    if (kaslr_slot_area_count >= KASLR_MAX_SLOT_AREAS)
        return;
    kaslr_slot_areas[kaslr_slot_area_count].addr = addr;
    kaslr_slot_areas[kaslr_slot_area_count].slots = slots;
    kaslr_slot_area_count++;
    kaslr_slot_total += slots;
}

// Needs length >= image_size, or the subtraction wraps. A 40 MiB piece and a 16 MiB image give (40
// - 16) / 2 + 1 = 13 start positions.
static u64 slots_in(u64 length, u64 image_size)
{
    return (length - image_size) / KERNEL_ALIGN_UNIT + 1;
}

// Keeps reserved 1 GiB pages free by storing only what lies before and after them. With one page
// reserved and a region from 256 MiB to 4 GiB, g0 is 1 GiB and g1 drops from 4 to 2 GiB, leaving
// 256 MiB to 1 GiB and 2 to 4 GiB. The region must be at least image_size long.
void kaslr_add_slot_area(const mem_range *region, u64 image_size)
{
    u64 s = region->start, n = region->size;
    if (!kaslr_gb_pages_reserved) {
        kaslr_store_slot_area(s, slots_in(n, image_size));
        return;
    }

    u64 g0 = align_up(s, KASLR_GB_PAGE_SIZE);
    u64 g1 = align_down(s + n, KASLR_GB_PAGE_SIZE);
    if (g0 >= g1) {
        kaslr_store_slot_area(s, slots_in(n, image_size));
        return;
    }

    if (g0 >= s + image_size)
        kaslr_store_slot_area(s, slots_in(g0 - s, image_size));

    u64 pages = (g1 - g0) >> 30;
    if (pages > kaslr_gb_pages_reserved) {
        g1 = g0 + (kaslr_gb_pages_reserved << 30);
        kaslr_gb_pages_reserved = 0;
    } else {
        // The reservation is shared by all regions, so pages set aside here reduce what later
        // calls must hold back.
        kaslr_gb_pages_reserved -= pages;
    }

    if (s + n >= g1 + image_size)
        kaslr_store_slot_area(g1, slots_in(s + n - g1, image_size));
}

static void consider(u64 s, u64 e, u64 c, u64 n, bool *found, mem_range *best)
{
    // Both ranges are half-open, so ranges that merely touch do not overlap. An unused avoid entry
    // {0, 0} cannot match, because s < 0 is false for an unsigned value.
    if (s < c + n && c < e && (!*found || c < best->start)) {
        best->start = c;
        best->size = n;
        *found = true;
    }
}

// Reports the overlapping range with the lowest start, not just the first one met. The caller
// depends on this, since it treats everything from s up to that start as free.
bool kaslr_first_overlap(u64 s, u64 e, mem_range *overlap)
{
    bool found = false;
    for (const mem_range &m : kaslr_avoid_list)
        consider(s, e, m.start, m.size, &found, overlap);

    setup_data_walk walk;
    setup_data_walk_begin(&walk, active_boot_params);
    while (const setup_data *node = setup_data_walk_next(&walk)) {
        u64 pa = (u64)(uptr)node;
        consider(s, e, pa, sizeof(setup_data) + node->len, &found, overlap);
        // An indirect node's payload lies elsewhere in memory, so it needs a range of its own
        // besides the node's.
        if (node->type == SETUP_DATA_INDIRECT) {
            const setup_indirect *ind = (const setup_indirect *)node->data;
            if (ind->type != SETUP_DATA_INDIRECT)
                consider(s, e, ind->addr, ind->len, &found, overlap);
        }
    }
    return found;
}

// Moves s upward past one used range at a time. With s at 16 MiB, the end at 256 MiB, a 32 MiB
// image and a used range from 100 to 105 MiB, it stores 84 MiB (27 slots), then resumes at 106 MiB
// and stores 150 MiB (60 slots).
void kaslr_scan_region(u64 start, u64 size, u64 minimum, u64 image_size)
{
    u64 s = start > minimum ? start : minimum;
    u64 end = start + size;
    u64 e = end < kaslr_mem_limit ? end : kaslr_mem_limit;

    while (kaslr_slot_area_count < KASLR_MAX_SLOT_AREAS) {
        s = align_up(s, KERNEL_ALIGN_UNIT);
        // Aligning can carry s past e, and the unsigned e - s below would then wrap to a huge
        // length.
        if (s > e)
            return;
        if (e - s < image_size)
            return;

        mem_range o;
        if (!kaslr_first_overlap(s, e, &o)) {
            mem_range r = {s, e - s};
            kaslr_add_slot_area(&r, image_size);
            return;
        }
        if (o.start >= s + image_size) {
            mem_range r = {s, o.start - s};
            kaslr_add_slot_area(&r, image_size);
        }
        // An overlap means s < o.start + o.size, so s always moves up.
        s = o.start + o.size;
    }
}

// Returns true when the area table is full, which tells the walkers to stop. An immovable count of
// 0 means no restriction, so the whole region is scanned.
bool kaslr_scan_memory_entry(const mem_range *region, u64 minimum, u64 image_size)
{
    if (!immovable_region_count) {
        kaslr_scan_region(region->start, region->size, minimum, image_size);
        return kaslr_slot_area_count >= KASLR_MAX_SLOT_AREAS;
    }

    u64 region_end = region->start + region->size;
    for (int i = 0; i < immovable_region_count; i++) {
        const mem_range *im = &immovable_regions[i];
        u64 im_end = im->start + im->size;
        if (!(im->start < region_end && region->start < im_end))
            continue;
        u64 s = im->start > region->start ? im->start : region->start;
        u64 e = im_end < region_end ? im_end : region_end;
        kaslr_scan_region(s, e - s, minimum, image_size);
        if (kaslr_slot_area_count >= KASLR_MAX_SLOT_AREAS)
            return true;
    }
    return false;
}

static void kaslr_walk_efi_map(const boot_params *bp, u64 minimum, u64 image_size)
{
    u32 desc_size = bp->efi_info.efi_memdesc_size;
    // A zero descriptor size describes no usable map.
    if (!desc_size)
        return;
    u64 base = (u64)bp->efi_info.efi_memmap | ((u64)bp->efi_info.efi_memmap_hi << 32);
    u32 count = bp->efi_info.efi_memmap_size / desc_size;

    // If even one descriptor is marked more reliable, the second pass accepts only such memory.
    // This has to be known before the first range is stored, hence two passes.
    bool mirror = false;
    for (u32 i = 0; i < count; i++) {
        // Descriptors are stepped by the size the firmware reports, which may be larger than the
        // structure declared here.
        const efi_memory_desc_t *d = (const efi_memory_desc_t *)(uptr)(base + (u64)i * desc_size);
        if (d->attribute & EFI_MEMORY_MORE_RELIABLE) {
            mirror = true;
            break;
        }
    }

    for (u32 i = 0; i < count; i++) {
        const efi_memory_desc_t *d = (const efi_memory_desc_t *)(uptr)(base + (u64)i * desc_size);
        if (d->type != EFI_CONVENTIONAL_MEMORY && d->type != EFI_UNACCEPTED_MEMORY)
            continue;
        if ((d->attribute & EFI_MEMORY_SP) && __efi_soft_reserve_enabled())
            continue;
        if (mirror && !(d->attribute & EFI_MEMORY_MORE_RELIABLE))
            continue;
        mem_range region = {d->phys_addr, d->num_pages * EFI_PAGE_SIZE};
        if (kaslr_scan_memory_entry(&region, minimum, image_size))
            return;
    }
}

static void kaslr_walk_e820(const boot_params *bp, u64 minimum, u64 image_size)
{
    u32 count = bp->e820_entries < BOOT_E820_SLOTS ? bp->e820_entries : BOOT_E820_SLOTS;
    for (u32 i = 0; i < count; i++) {
        const boot_e820_entry *e = &bp->e820_table[i];
        if (e->type != E820_TYPE_RAM)
            continue;
        mem_range region = {e->addr, e->size};
        if (kaslr_scan_memory_entry(&region, minimum, image_size))
            return;
    }
}

void kaslr_walk_memory(u64 minimum, u64 image_size)
{
    const boot_params *bp = active_boot_params;
    if (efi_loader_kind(bp) != EFI_LOADER_NONE)
        kaslr_walk_efi_map(bp, minimum, image_size);
    else
        kaslr_walk_e820(bp, minimum, image_size);
}

// kaslr_slot_total must not be 0, as it is the divisor. The number drawn counts through the runs
// in order: with runs of 3 and 5 slots, a draw of 4 leaves 1 after the first run and gives the
// second run's address plus 2 MiB.
u64 kaslr_pick_random_slot(void)
{
    u64 r = kaslr_get_random_long("Physical") % kaslr_slot_total;
    for (u32 i = 0; i < kaslr_slot_area_count; i++) {
        if (r < kaslr_slot_areas[i].slots)
            return kaslr_slot_areas[i].addr + r * KERNEL_ALIGN_UNIT;
        r -= kaslr_slot_areas[i].slots;
    }
    return 0;
}
