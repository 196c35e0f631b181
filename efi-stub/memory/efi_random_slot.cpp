// A slot chosen uniformly among every aligned place in conventional memory
// between two limits, allocated at its address.
#include "efi-stub/efi_stub.h"

static const efi_memory_desc_t *efi_map_descriptor(const efi_boot_memory_map *map, u64 i)
{
    return (const efi_memory_desc_t *)(map->descriptors + i * map->desc_size);
}

// Aligned places for size bytes in one descriptor, between min and max.
static u64 efi_descriptor_slots(const efi_memory_desc_t *d, u64 size, unsigned shift, u64 min, u64 max)
{
    if (d->type != EFI_CONVENTIONAL_MEMORY)
        return 0;
    if ((d->attribute & EFI_MEMORY_SP) && __efi_soft_reserve_enabled())
        return 0;
    u64 granule = 1ull << shift;
    u64 end = d->phys_addr + d->num_pages * EFI_PAGE_SIZE - 1;
    if (end > max)
        end = max;
    if (end < size)
        return 0;
    u64 low = d->phys_addr > min ? d->phys_addr : min;
    u64 first = (low + granule - 1) & ~(granule - 1);
    u64 last = (end - size + 1) & ~(granule - 1);
    if (first < low || last < first) // rounding up wrapped, or no room
        return 0;
    return ((last - first) >> shift) + 1;
}

efi_status_t efi_alloc_random_slot(u64 size, u64 align, u64 *address, u32 random, u32 memory_type,
                                   u64 min, u64 max)
{
    efi_boot_memory_map *map = nullptr;
    efi_status_t status = efi_snapshot_memory_map(&map, false);
    if (efi_error(status))
        return status;

    if (align < EFI_PAGE_SIZE)
        align = EFI_PAGE_SIZE;
    unsigned shift = 63 - (unsigned)__builtin_clzll(align);
    u64 granule = 1ull << shift;
    u64 rounded = (size + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
    u64 count = map->map_size / map->desc_size;

    u64 total = 0, mirrored = 0;
    for (u64 i = 0; i < count; i++) {
        efi_memory_desc_t *d = (efi_memory_desc_t *)efi_map_descriptor(map, i);
        u64 slots = efi_descriptor_slots(d, rounded, shift, min, max);
        d->virt_addr = slots; // meaningless in a private map: holds the count
        total += slots;
        if (d->attribute & EFI_MEMORY_MORE_RELIABLE)
            mirrored += slots;
    }
    bool use_mirror = mirrored != 0;
    if (use_mirror)
        total = mirrored;

    u64 target = (u64)(((unsigned __int128)total * random) >> 32);
    status = EFI_OUT_OF_RESOURCES;
    for (u64 i = 0; total && i < count; i++) {
        const efi_memory_desc_t *d = efi_map_descriptor(map, i);
        if (use_mirror && !(d->attribute & EFI_MEMORY_MORE_RELIABLE))
            continue;
        if (target >= d->virt_addr) {
            target -= d->virt_addr;
            continue;
        }
        u64 low = d->phys_addr > min ? d->phys_addr : min;
        u64 slot = ((low + granule - 1) & ~(granule - 1)) + target * granule;
        status = efi_bs_call(EFI_BS_ALLOCATE_PAGES, EFI_ALLOCATE_ADDRESS, memory_type, rounded / EFI_PAGE_SIZE, &slot);
        if (!efi_error(status))
            *address = slot;
        break;
    }
    efi_free_pool(map);
    return status;
}
