// Handle buffers and protocol look-ups of the device steps.
#include "efi-stub/devices/efi_devices.h"

u64 efi_handle_at(const void *buffer, u64 i)
{
    return efi_read_field((u64)(uptr)buffer, (unsigned)(8 * i), (unsigned)(4 * i));
}

u64 efi_protocol_of(u64 handle, const efi_guid_t &guid)
{
    u64 iface = 0;
    efi_guid_t g = guid;
    if (efi_error(efi_bs_call(EFI_BS_HANDLE_PROTOCOL, (void *)(uptr)handle, &g, &iface)))
        return 0;
    return iface;
}
