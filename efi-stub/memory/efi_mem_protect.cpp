// Read-only, executable kernel text: through the memory-attribute protocol,
// or, without it, by lifting RO/XP through the DXE services.
#include "efi-stub/efi_stub.h"

static efi_status_t efi_memattr_call(unsigned off64, unsigned off32, u64 base, u64 length, u64 attributes)
{
    u64 protocol = (u64)(uptr)efi_memory_attribute;
    return efi_call_record(protocol, off64, off32, efi_memory_attribute, efi_u64{base}, efi_u64{length},
                           efi_u64{attributes});
}

#define MEMATTR_SET BOOT_OFFSET_OF(efi_memory_attribute_protocol_64_t, set_memory_attributes), \
                    BOOT_OFFSET_OF(efi_memory_attribute_protocol_32_t, set_memory_attributes)
#define MEMATTR_CLEAR BOOT_OFFSET_OF(efi_memory_attribute_protocol_64_t, clear_memory_attributes), \
                      BOOT_OFFSET_OF(efi_memory_attribute_protocol_32_t, clear_memory_attributes)

template <typename... A> static efi_status_t efi_dxe_call(efi_dxe_service_index k, A... args)
{
    return efi_call_record((u64)(uptr)efi_dxe_services, 24 + 8 * k, 24 + 4 * k, args...);
}

// The GCD walk from start: system memory that carries RO or XP keeps
// write-back caching as its only attribute.
static void efi_dxe_unprotect(u64 start, u64 size, u64 rounded_start, u64 rounded_end)
{
    u64 address = start;
    while (address < start + size) {
        efi_gcd_memory_space_desc_64_t desc = {};
        if (efi_error(efi_dxe_call(EFI_DXE_GET_MEMORY_SPACE_DESCRIPTOR, efi_u64{address}, &desc)))
            break;
        u64 next = desc.base_address + desc.length;
        // A descriptor that does not reach past the address (length 0, or
        // one that ends before it) would repeat for ever.
        if (next <= address)
            break;
        if (desc.gcd_memory_type == EFI_GCD_MEMORY_TYPE_SYSTEM_MEMORY &&
            (desc.attributes & (EFI_MEMORY_RO | EFI_MEMORY_XP))) {
            u64 from = desc.base_address > rounded_start ? desc.base_address : rounded_start;
            u64 to = next < rounded_end ? next : rounded_end;
            efi_status_t status = efi_dxe_call(EFI_DXE_SET_MEMORY_SPACE_ATTRIBUTES, efi_u64{from},
                                               efi_u64{to - from}, efi_u64{EFI_MEMORY_WB});
            if (efi_error(status)) {
                efi_log_printf(EFI_MSG_UNPROTECT, (unsigned long)from, (unsigned long)to, (unsigned long)status);
                break;
            }
        }
        address = next;
    }
}

efi_status_t efi_make_range_executable(u64 start, u64 size)
{
    u64 rounded_start = start & ~(EFI_PAGE_SIZE - 1);
    u64 rounded_end = (start + size + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
    if (efi_memory_attribute) {
        u64 length = rounded_end - rounded_start;
        efi_status_t status = efi_memattr_call(MEMATTR_SET, rounded_start, length, EFI_MEMORY_RO);
        if (efi_error(status)) {
            efi_log_printf(EFI_MSG_SET_RO);
            return status;
        }
        status = efi_memattr_call(MEMATTR_CLEAR, rounded_start, length, EFI_MEMORY_XP);
        if (efi_error(status)) {
            efi_log_printf(EFI_MSG_CLEAR_XP);
            return status;
        }
        return EFI_SUCCESS;
    }
    if (efi_dxe_services)
        efi_dxe_unprotect(start, size, rounded_start, rounded_end);
    return EFI_SUCCESS;
}

void efi_protect_image_memory(u64 base, u64 size, u64 code_size)
{
    efi_guid_t guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
    u64 protocol = 0;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &protocol)) || !protocol)
        return;
    void *self = (void *)(uptr)protocol;
    u64 attributes = 0;
    efi_status_t status = efi_call_record(protocol, BOOT_OFFSET_OF(efi_memory_attribute_protocol_64_t, get_memory_attributes),
                                          BOOT_OFFSET_OF(efi_memory_attribute_protocol_32_t, get_memory_attributes),
                                          self, efi_u64{base}, efi_u64{size}, &attributes);
    if (efi_error(status)) {
        efi_log_printf("\x01" "4WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
                       (unsigned long)status);
        return;
    }
    if (efi_error(efi_call_record(protocol, MEMATTR_SET, self, efi_u64{base}, efi_u64{code_size}, efi_u64{EFI_MEMORY_RO}))) {
        efi_log_printf("\x01" "4WARNING: Failed to remap code region read-only\n");
        return;
    }
    if (attributes & EFI_MEMORY_XP) {
        if (efi_error(efi_call_record(protocol, MEMATTR_CLEAR, self, efi_u64{base}, efi_u64{code_size},
                                      efi_u64{EFI_MEMORY_XP})))
            efi_log_printf("\x01" "4WARNING: Failed to remap code region executable\n");
    } else if (efi_error(efi_call_record(protocol, MEMATTR_SET, self, efi_u64{base + code_size},
                                         efi_u64{size - code_size}, efi_u64{EFI_MEMORY_XP}))) {
        efi_log_printf("\x01" "4WARNING: Failed to remap data region non-executable\n");
    }
}
