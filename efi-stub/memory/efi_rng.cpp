// Bytes from the firmware's random number protocol (default algorithm).
#include "efi-stub/efi_stub.h"

efi_status_t efi_rng_get_bytes(u64 size, u8 *out)
{
    efi_guid_t guid = EFI_RNG_PROTOCOL_GUID;
    u64 rng = 0;
    efi_status_t status = efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &rng);
    if (efi_error(status))
        return status;
    return efi_call_record(rng, BOOT_OFFSET_OF(efi_rng_protocol_64_t, get_rng), BOOT_OFFSET_OF(efi_rng_protocol_32_t, get_rng),
                           (void *)(uptr)rng, (void *)nullptr, size, out);
}
