// Leaving boot services: the memory-table extension, the unaccepted-memory
// table, the published final map with efi_info, ExitBootServices with one
// retry, then the conversion into the memory table.
#include "cc/unaccepted_memory.h"
#include "efi-stub/efi_stub.h"

bool efi_exit_boot_attempted;

static efi_status_t efi_exit_boot_services(void *image_handle, const efi_boot_memory_map *map)
{
    efi_exit_boot_attempted = true;
    return efi_bs_call(EFI_BS_EXIT_BOOT_SERVICES, image_handle, map->map_key);
}

efi_status_t efi_leave_boot_services(void *image_handle, void *context, efi_exit_boot_callback callback)
{
    if (efi_disable_pci_dma)
        efi_stop_pci_bus_mastering();
    efi_boot_memory_map *map = nullptr;
    efi_status_t status = efi_snapshot_memory_map(&map, true);
    if (efi_error(status))
        return status;
    status = callback(map, context);
    if (efi_error(status))
        return status;
    status = efi_exit_boot_services(image_handle, map);
    if (status != EFI_INVALID_PARAMETER)
        return status;

    // The key went stale: read the map again into the same buffer, once.
    status = efi_read_memory_map(map);
    if (efi_error(status))
        return status;
    status = callback(map, context);
    if (efi_error(status))
        return status;
    return efi_exit_boot_services(image_handle, map);
}

efi_status_t efi_exit_boot_fill_info(efi_boot_memory_map *map, void *context)
{
    efi_info *info = ((exit_boot_context *)context)->info;
    info->efi_loader_signature = efi_is_native_64bit ? LOADER_SIG_EFI64 : LOADER_SIG_EFI32;
    u64 systab = efi_system_table_addr();
    info->efi_systab = (u32)systab;
    info->efi_systab_hi = (u32)(systab >> 32);
    info->efi_memdesc_size = (u32)map->desc_size;
    info->efi_memdesc_version = map->desc_ver;
    u64 descriptors = (u64)(uptr)map->descriptors;
    info->efi_memmap = (u32)descriptors;
    info->efi_memmap_hi = (u32)(descriptors >> 32);
    info->efi_memmap_size = (u32)map->map_size;
    return EFI_SUCCESS;
}

// Room for the memory-table records beyond the first 96 descriptors, and
// the unaccepted-memory table, both before the final map is taken.
static efi_status_t efi_prepare_exit(setup_data **extension, u64 *extension_size)
{
    efi_boot_memory_map *map = nullptr;
    efi_status_t status = efi_snapshot_memory_map(&map, false);
    if (efi_error(status))
        return status;
    u64 n = map->map_size / map->desc_size;
    if (n > EFI_E820_EXTENSION_THRESHOLD) {
        u64 size = (n - EFI_E820_EXTENSION_THRESHOLD) * sizeof(boot_e820_entry) + sizeof(setup_data);
        void *buffer = nullptr;
        status = efi_allocate_pool(EFI_LOADER_DATA, size, &buffer);
        if (efi_error(status)) {
            efi_free_pool(map);
            return status;
        }
        *extension = (setup_data *)buffer;
        *extension_size = size;
    }
    status = efi_create_unaccepted_table(n, map);
    efi_free_pool(map);
    return status;
}

efi_status_t exit_boot(void *image_handle, boot_params *bp)
{
    exit_boot_context context = {bp, &bp->efi_info};
    setup_data *extension = nullptr;
    u64 extension_size = 0;
    efi_status_t status = efi_prepare_exit(&extension, &extension_size);
    if (efi_error(status))
        return status;
    status = efi_leave_boot_services(image_handle, &context, efi_exit_boot_fill_info);
    if (efi_error(status))
        return status;
    bp->alt_mem_k = 0x8000;
    return efi_convert_memory_map(bp, extension, extension_size);
}
