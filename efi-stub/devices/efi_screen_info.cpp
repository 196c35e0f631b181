// The graphics step of the main flow: screen_info from a GOP, else from UGA,
// else all zero.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/devices/efi_devices.h"

void efi_init_screen_info(boot_params *bp)
{
    screen_info *si = &bp->screen_info;
    memset(si, 0, sizeof *si);
    efi_guid_t guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    u64 size = 0;
    efi_status_t status = efi_bs_call(EFI_BS_LOCATE_HANDLE, EFI_LOCATE_BY_PROTOCOL, &guid, (void *)nullptr,
                                      &size, (void *)nullptr);
    if (status == EFI_BUFFER_TOO_SMALL)
        status = efi_setup_graphics_output(si, guid, size);
    if (status != EFI_SUCCESS)
        efi_uga_screen_info(si);
}
