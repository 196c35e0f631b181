// Small readers of SMBIOS records through the firmware's SMBIOS protocol.
#include "efi-stub/devices/efi_devices.h"

const u8 *efi_smbios_find_record(u8 type)
{
    efi_guid_t guid = EFI_SMBIOS_PROTOCOL_GUID;
    u64 smbios = 0;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &smbios)) || !smbios)
        return nullptr;
    u16 handle = EFI_SMBIOS_HANDLE_PI_RESERVED;
    u8 filter = type;
    u64 record = 0;
    if (efi_error(efi_call_record(smbios, EFI_SMBIOS_GET_NEXT_64, EFI_SMBIOS_GET_NEXT_32, (void *)(uptr)smbios,
                                  &handle, &filter, &record, (void *)nullptr)))
        return nullptr;
    return (const u8 *)(uptr)record;
}

// String number 0 names no string; n >= 1 is the nth text after the
// formatted area, and the empty text ends the set.
const char *efi_smbios_record_string(const u8 *record, const u8 *number)
{
    if (!record || *number == 0)
        return nullptr;
    const char *s = (const char *)record + record[1];
    for (u8 i = 1; i < *number; i++) {
        if (!*s)
            return nullptr;
        while (*s)
            s++;
        s++;
    }
    return *s ? s : nullptr;
}
