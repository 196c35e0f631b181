// The final EFI memory map, read through boot_params.efi_info, into the
// memory table: adjacent ranges of one type merged, records beyond the
// 128th in the extension node.
#include "boot/setup_data_chain.h"
#include "cc/unaccepted_memory.h"
#include "efi-stub/efi_stub.h"

static const u32 efi_to_e820_type[16] = {
    E820_TYPE_RESERVED, E820_TYPE_RAM,      E820_TYPE_RAM,      E820_TYPE_RAM,
    E820_TYPE_RAM,      E820_TYPE_RESERVED, E820_TYPE_RESERVED, E820_TYPE_RAM,
    E820_TYPE_UNUSABLE, E820_TYPE_ACPI,     E820_TYPE_NVS,      E820_TYPE_RESERVED,
    E820_TYPE_RESERVED, E820_TYPE_RESERVED, E820_TYPE_PMEM,     E820_TYPE_RAM,
};

static u32 efi_e820_type_of(const efi_memory_desc_t *d)
{
    u32 type = efi_to_e820_type[d->type];
    if (d->type == EFI_UNACCEPTED_MEMORY) {
        efi_record_unaccepted_range(d->phys_addr, d->phys_addr + d->num_pages * EFI_PAGE_SIZE);
        return type;
    }
    if (type == E820_TYPE_RAM && (d->attribute & EFI_MEMORY_SP) && __efi_soft_reserve_enabled())
        return E820_TYPE_SOFT_RESERVED;
    return type;
}

efi_status_t efi_convert_memory_map(boot_params *bp, setup_data *extension, u64 extension_size)
{
    const efi_info *info = &bp->efi_info;
    if (info->efi_memdesc_size < sizeof(efi_memory_desc_t))
        return EFI_BUFFER_TOO_SMALL;
    u32 count = info->efi_memmap_size / info->efi_memdesc_size;
    u64 base = ((u64)info->efi_memmap_hi << 32) | info->efi_memmap;

    u32 capacity = extension && extension_size > sizeof(setup_data)
                       ? (u32)((extension_size - sizeof(setup_data)) / sizeof(boot_e820_entry))
                       : 0;
    boot_e820_entry *previous = nullptr;
    u32 written = 0;
    for (u32 i = 0; i < count; i++) {
        const efi_memory_desc_t *d = (const efi_memory_desc_t *)(uptr)(base + (u64)i * info->efi_memdesc_size);
        if (d->type > EFI_UNACCEPTED_MEMORY)
            continue;
        u32 type = efi_e820_type_of(d);
        u64 size = d->num_pages * EFI_PAGE_SIZE;
        if (previous && previous->type == type && previous->addr + previous->size == d->phys_addr) {
            previous->size += size;
            continue;
        }
        // Room for every remaining descriptor, unmerged, or none at all.
        if (written == BOOT_E820_SLOTS &&
            (!extension || extension_size < (u64)(count - i) * sizeof(boot_e820_entry) + sizeof(setup_data)))
            return EFI_BUFFER_TOO_SMALL;
        previous = e820_record_slot(bp, extension, capacity, written);
        if (!previous)
            return EFI_BUFFER_TOO_SMALL;
        *previous = {d->phys_addr, size, type};
        written++;
    }
    if (e820_store_with_overflow(bp, written, extension, capacity))
        return EFI_BUFFER_TOO_SMALL;
    return EFI_SUCCESS;
}
