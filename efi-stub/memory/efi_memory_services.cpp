// Pool and page helpers of the stub, and the memory-map snapshot.
#include "efi-stub/efi_stub.h"

efi_status_t efi_allocate_pool(u32 memory_type, u64 size, void **buffer)
{
    *buffer = nullptr; // 32-bit firmware writes only the lower half
    return efi_bs_call(EFI_BS_ALLOCATE_POOL, memory_type, size, buffer);
}

void efi_free_pool(void *buffer) { efi_bs_call(EFI_BS_FREE_POOL, buffer); }

efi_status_t efi_alloc_pages_below_limit(u64 size, u64 *address, u64 max)
{
    u64 limit = max;
    if (!efi_is_native_64bit && limit > 0xffffffffull)
        limit = 0xffffffffull;
    u64 pages = (size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
    u64 start = ((limit + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;
    efi_status_t status = efi_bs_call(EFI_BS_ALLOCATE_PAGES, EFI_ALLOCATE_MAX_ADDRESS, EFI_LOADER_DATA, pages, &start);
    if (!efi_error(status))
        *address = start;
    return status;
}

void efi_release_pages(u64 size, u64 address)
{
    if (!size)
        return;
    efi_bs_call(EFI_BS_FREE_PAGES, efi_u64{address}, (size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE);
}

// A descriptor stride below the record's size is refused: every reader
// divides by it and walks the map with it.
efi_status_t efi_read_memory_map(efi_boot_memory_map *map)
{
    map->map_size = map->buff_size;
    map->map_key = 0;   // UINTN: 32-bit firmware writes the lower half only
    map->desc_size = 0;
    efi_status_t status = efi_bs_call(EFI_BS_GET_MEMORY_MAP, &map->map_size, (void *)map->descriptors,
                                      &map->map_key, &map->desc_size, &map->desc_ver);
    if (!efi_error(status) && map->desc_size < sizeof(efi_memory_desc_t))
        return EFI_UNSUPPORTED;
    return status;
}

efi_status_t efi_snapshot_memory_map(efi_boot_memory_map **out, bool install)
{
    u32 type = install ? EFI_ACPI_RECLAIM_MEMORY : EFI_LOADER_DATA;
    u64 size = 0, key = 0, desc_size = 0;
    u32 desc_ver = 0;
    efi_status_t status = efi_bs_call(EFI_BS_GET_MEMORY_MAP, &size, (void *)nullptr, &key, &desc_size, &desc_ver);
    if (status != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    if (desc_size < sizeof(efi_memory_desc_t))
        return EFI_UNSUPPORTED;

    u64 room = size + EFI_MMAP_EXTRA_DESCRIPTORS * desc_size;
    void *buffer = nullptr;
    status = efi_allocate_pool(type, room + sizeof(efi_boot_memory_map), &buffer);
    if (efi_error(status))
        return status;
    efi_boot_memory_map *map = (efi_boot_memory_map *)buffer;
    efi_guid_t guid = STUB_MEMMAP_TABLE_GUID;
    if (install) {
        status = efi_bs_call(EFI_BS_INSTALL_CONFIGURATION_TABLE, &guid, buffer);
        if (efi_error(status)) {
            efi_free_pool(buffer);
            return status;
        }
    }
    map->buff_size = room;
    status = efi_read_memory_map(map);
    if (efi_error(status)) {
        if (install)
            efi_bs_call(EFI_BS_INSTALL_CONFIGURATION_TABLE, &guid, (void *)nullptr);
        efi_free_pool(buffer);
        return status;
    }
    *out = map;
    return EFI_SUCCESS;
}
