// The PE entry: a bare start by the firmware becomes a call of the main flow
// with a fresh boot_params and the command line from the load options.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/efi_stub.h"

void efi_image_entry(void *image_handle, void *system_table)
{
    efi_system_table = system_table;
    if (!efi_system_table_valid())
        efi_return_to_firmware(image_handle, EFI_INVALID_PARAMETER);

    efi_guid_t guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    efi_loaded_image = nullptr;
    efi_status_t status = efi_bs_call(EFI_BS_HANDLE_PROTOCOL, image_handle, &guid, &efi_loaded_image);
    if (efi_error(status)) {
        efi_log_printf(EFI_MSG_LOADED_IMAGE);
        efi_return_to_firmware(image_handle, status);
    }

    u64 address = 0;
    status = efi_alloc_pages_below_limit(sizeof(boot_params), &address, ~0ull);
    if (efi_error(status))
        efi_return_to_firmware(image_handle, status);

    boot_params *bp = (boot_params *)(uptr)address;
    memset(bp, 0, sizeof(*bp));
    bp->hdr.type_of_loader = 0x21;
    bp->hdr.root_flags = 1;
    bp->hdr.vid_mode = 0xffff;
    bp->hdr.initrd_addr_max = 0x7fffffff;

    int length = 0;
    char *cmdline = efi_load_options_to_cmdline(efi_loaded_image, &length);
    if (!cmdline) {
        efi_release_pages(sizeof(boot_params), address);
        efi_return_to_firmware(image_handle, EFI_OUT_OF_RESOURCES);
    }
    bp->hdr.cmd_line_ptr = (u32)(uptr)cmdline;
    bp->ext_cmd_line_ptr = (u32)((u64)(uptr)cmdline >> 32);

    efi_stub_entry(image_handle, system_table, bp);
}
