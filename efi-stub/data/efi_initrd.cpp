// The initial RAM disk: from a loader's load-file protocol on the vendor
// media path, else from the "initrd=" files of the load options; published
// as the initrd configuration table.
#include "efi-stub/data/efi_data.h"

const efi_vendor_media_path efi_initrd_media_path = {
    {EFI_DEV_MEDIA, EFI_DEV_MEDIA_VENDOR, 20},
    KESTU_EFI_INITRD_MEDIA_GUID,
    {EFI_DEV_END_PATH, EFI_DEV_END_ENTIRE, 4},
};

static const u16 initrd_option[] = {'i', 'n', 'i', 't', 'r', 'd', '='};

static efi_status_t efi_load_file(u64 lf2, u64 path, u64 *size, u64 buffer)
{
    return efi_call_record(lf2, BOOT_OFFSET_OF(efi_load_file2_protocol_64_t, load_file),
                           BOOT_OFFSET_OF(efi_load_file2_protocol_32_t, load_file), (void *)(uptr)lf2,
                           (void *)(uptr)path, (u32)0, size, (void *)(uptr)buffer);
}

// Finds the loader's handle and its load-file protocol. Only this look-up's
// EFI_NOT_FOUND means "no media path".
static efi_status_t efi_find_initrd_loader(u64 *lf2, u64 *path)
{
    efi_guid_t guid = EFI_LOAD_FILE2_PROTOCOL_GUID;
    u64 dp = (u64)(uptr)&efi_initrd_media_path;
    u64 handle = 0;
    efi_status_t status = efi_bs_call(EFI_BS_LOCATE_DEVICE_PATH, &guid, &dp, &handle);
    if (efi_error(status))
        return status;
    *lf2 = 0;
    status = efi_bs_call(EFI_BS_HANDLE_PROTOCOL, (void *)(uptr)handle, &guid, lf2);
    *path = dp;
    return status;
}

// Size probe, pages below hard_limit, the load itself. A load that reports
// more bytes than the buffer it was given fails like a failing call (as a
// file Read that claims more than was asked does). On failure nothing stays
// allocated: the pages go back with the size they were allocated for,
// whatever the failing call wrote into its size argument.
static efi_status_t efi_load_initrd_media(u64 lf2, u64 path, u64 hard_limit, u64 *base, u64 *size,
                                          u64 *allocated)
{
    u64 want = 0;
    if (efi_load_file(lf2, path, &want, 0) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    u64 pages = 0;
    efi_status_t status = efi_alloc_pages_below_limit(want, &pages, hard_limit);
    if (efi_error(status))
        return status;
    u64 loaded = want;
    if (efi_error(efi_load_file(lf2, path, &loaded, pages)) || loaded > want) {
        efi_release_pages(want, pages);
        return EFI_LOAD_ERROR;
    }
    efi_log_printf(EFI_MSG_INITRD_MEDIA);
    if (loaded > 0 && efi_measure_range(pages, loaded, MEASURED_EVENT_INITRD) == EFI_SUCCESS)
        efi_log_printf(EFI_MSG_INITRD_MEASURED);
    *base = pages;
    *size = loaded;
    *allocated = want;
    return EFI_SUCCESS;
}

// The table {base, size} under the initrd GUID; on failure the disk's pages
// and the table are released.
static efi_status_t efi_publish_initrd(u64 base, u64 size, u64 allocated, kestu_efi_initrd **out)
{
    void *buffer = nullptr;
    efi_status_t status = efi_allocate_pool(EFI_LOADER_DATA, sizeof(kestu_efi_initrd), &buffer);
    if (efi_error(status)) {
        efi_release_pages(allocated, base);
        return status;
    }
    kestu_efi_initrd *table = (kestu_efi_initrd *)buffer;
    table->base = base;
    table->size = size;
    efi_guid_t guid = KESTU_EFI_INITRD_MEDIA_GUID;
    status = efi_bs_call(EFI_BS_INSTALL_CONFIGURATION_TABLE, &guid, buffer);
    if (efi_error(status)) {
        efi_free_pool(buffer);
        efi_release_pages(allocated, base);
        return status;
    }
    if (out)
        *out = table;
    return EFI_SUCCESS;
}

static efi_status_t efi_initrd_from_files(void *image, u64 soft_limit, u64 hard_limit, u64 *base, u64 *size)
{
    *base = 0;
    *size = 0;
    if (!image)
        return EFI_NOT_READY;
    efi_status_t status = efi_load_cmdline_files(image, initrd_option, sizeof(initrd_option), soft_limit,
                                                 hard_limit, base, size);
    if (status == EFI_SUCCESS)
        efi_log_printf(EFI_MSG_INITRD_CMDLINE);
    return status;
}

efi_status_t efi_fetch_initrd(void *image, u64 soft_limit, u64 hard_limit, kestu_efi_initrd **out)
{
    if (efi_noinitrd)
        return EFI_SUCCESS;
    u64 base = 0, size = 0, allocated = 0, lf2 = 0, path = 0;
    efi_status_t status = efi_find_initrd_loader(&lf2, &path);
    if (status == EFI_SUCCESS) {
        status = efi_load_initrd_media(lf2, path, hard_limit, &base, &size, &allocated);
    } else if (status == EFI_NOT_FOUND) {
        status = efi_initrd_from_files(image, soft_limit, hard_limit, &base, &size);
        if (status == EFI_UNSUPPORTED || status == EFI_NOT_READY)
            return EFI_SUCCESS;
        allocated = size;
    }
    if (status == EFI_SUCCESS)
        status = efi_publish_initrd(base, size, allocated, out);
    if (status != EFI_SUCCESS)
        efi_log_printf(EFI_MSG_INITRD_FAILED, (unsigned long)status);
    return status;
}
