// The Secure Boot state from the firmware's variables, found once per boot.
#include "efi-stub/data/efi_data.h"

u32 efi_secure_boot_cache;

static const char16_t secure_boot_name[] = u"SecureBoot";
static const char16_t setup_mode_name[] = u"SetupMode";
static const char16_t mok_state_name[] = u"MokSBStateRT";

efi_status_t efi_read_variable(const u16 *name, const efi_guid_t *vendor, u32 *attributes, unsigned long *size,
                               void *data)
{
    return efi_rt_call(EFI_RT_GET_VARIABLE, name, vendor, attributes, size, data);
}

// A one-byte variable; the byte stays 0 when the read fails.
static efi_status_t efi_read_flag(const char16_t *name, efi_guid_t vendor, u32 *attributes, u8 *value)
{
    unsigned long size = 1;
    *value = 0;
    return efi_read_variable((const u16 *)name, &vendor, attributes, &size, value);
}

// A volatile "MokSBStateRT" of 1: signature checks switched off by the shim.
static bool efi_shim_validation_off(void)
{
    u32 attributes = 0;
    u8 state = 0;
    if (efi_error(efi_read_flag(mok_state_name, SHIM_VARIABLE_GUID, &attributes, &state)))
        return false;
    return !(attributes & EFI_VARIABLE_NON_VOLATILE) && state == 1;
}

// An unreadable "SecureBoot" ends the search at once: nothing read after it
// can make the state known.
static u8 efi_find_secure_boot_mode(void)
{
    u8 secure_boot = 0, setup_mode = 0;
    efi_status_t status = efi_read_flag(secure_boot_name, EFI_GLOBAL_VARIABLE_GUID, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND)
        return efi_secureboot_mode_disabled;
    if (efi_error(status)) {
        efi_log_printf(EFI_MSG_SECURE_BOOT_UNKNOWN);
        return efi_secureboot_mode_unknown;
    }
    efi_read_flag(setup_mode_name, EFI_GLOBAL_VARIABLE_GUID, nullptr, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1)
        return efi_secureboot_mode_disabled;
    if (efi_shim_validation_off())
        return efi_secureboot_mode_disabled;
    efi_log_printf(EFI_MSG_SECURE_BOOT_ENABLED);
    return efi_secureboot_mode_enabled;
}

u8 efi_secure_boot_mode(void)
{
    if (!efi_secure_boot_cache)
        efi_secure_boot_cache = efi_find_secure_boot_mode();
    return (u8)efi_secure_boot_cache;
}
