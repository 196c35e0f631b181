// Apple firmware: the device-properties blob into a setup-data node, and
// the OS identity for the MacBookPro models that set their hardware up by it.
#include "boot/setup_data_chain.h"
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/devices/efi_devices.h"

const char apple_set_os_models[8][APPLE_SET_OS_MODEL_SLOT] = {
    "MacBookPro11,3", "MacBookPro11,5", "MacBookPro13,3", "MacBookPro14,3",
    "MacBookPro15,1", "MacBookPro15,3", "MacBookPro16,1", "MacBookPro16,4",
};

bool efi_firmware_is_apple(void)
{
    static const efi_char16_t apple[6] = {'A', 'p', 'p', 'l', 'e', 0};
    u64 vendor = efi_read_field(efi_system_table_addr(), BOOT_OFFSET_OF(efi_system_table_64_t, fw_vendor),
                                BOOT_OFFSET_OF(efi_system_table_32_t, fw_vendor));
    if (!vendor)
        return false;
    // Unit by unit, so that a shorter vendor string is not read past its end.
    const efi_char16_t *v = (const efi_char16_t *)(uptr)vendor;
    for (usize i = 0; i < BOOT_ARRAY_SIZE(apple); i++)
        if (v[i] != apple[i])
            return false;
    return true;
}

static efi_status_t efi_apple_get_all(u64 props, void *buffer, u32 *size)
{
    return efi_call_record(props, APPLE_PROPERTIES_GET_ALL_64, APPLE_PROPERTIES_GET_ALL_32, (void *)(uptr)props,
                           buffer, size);
}

void efi_apple_store_properties(boot_params *bp)
{
    efi_guid_t guid = APPLE_PROPERTIES_PROTOCOL_GUID;
    u64 props = 0;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &props)) || !props)
        return;
    if (efi_read_field(props, 0, 0) != APPLE_PROPERTIES_VERSION) {
        efi_log_printf(EFI_MSG_APPLE_PROPS_VERSION);
        return;
    }
    u32 size = 0;
    efi_apple_get_all(props, nullptr, &size);
    if (!size)
        return;
    setup_data *node = nullptr;
    u32 room = 0;
    efi_status_t status;
    do {
        // A blob too large for the node's 32-bit length cannot be handed over.
        if (size > 0xffffffffu - sizeof(setup_data)) {
            efi_log_printf(EFI_MSG_APPLE_PROPS_ALLOC);
            return;
        }
        void *buffer = nullptr;
        if (efi_error(efi_allocate_pool(EFI_LOADER_DATA, size + sizeof(setup_data), &buffer))) {
            efi_log_printf(EFI_MSG_APPLE_PROPS_ALLOC);
            return;
        }
        node = (setup_data *)buffer;
        room = size;
        status = efi_apple_get_all(props, node->data, &size);
        if (status == EFI_BUFFER_TOO_SMALL)
            efi_free_pool(node);
    } while (status == EFI_BUFFER_TOO_SMALL);
    // Only a blob the firmware handed over whole, and that fits its node,
    // is published.
    if (efi_error(status) || size > room) {
        efi_free_pool(node);
        return;
    }
    node->next = 0;
    node->type = SETUP_DATA_APPLE_PROPS;
    node->len = size;
    if (setup_data_append(bp, node) != 0)
        efi_free_pool(node);
}

static bool efi_apple_model_listed(const char *product)
{
    for (const char *model : apple_set_os_models)
        if (strcmp(product, model) == 0)
            return true;
    return false;
}

void efi_apple_set_os(void)
{
    const u8 *record = efi_smbios_find_record(SMBIOS_TYPE_SYSTEM_INFORMATION);
    if (!record)
        return;
    const char *product = efi_smbios_record_string(record, record + SMBIOS_SYSTEM_PRODUCT_NAME_OFFSET);
    if (!product || !efi_apple_model_listed(product))
        return;
    efi_guid_t guid = APPLE_SET_OS_PROTOCOL_GUID;
    u64 set_os = 0;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &set_os)) || !set_os)
        return;
    const apple_set_os_64_t *p = (const apple_set_os_64_t *)(uptr)set_os;
    if (p->version >= 2 && efi_error(efi_call_native(p->set_os_vendor, "Apple Inc.")))
        efi_log_printf(EFI_MSG_APPLE_SET_VENDOR);
    if (p->version >= 1 && efi_error(efi_call_native(p->set_os_version, "Mac OS X 10.9")))
        efi_log_printf(EFI_MSG_APPLE_SET_VERSION);
}

void efi_apple_quirks(boot_params *bp)
{
    if (!efi_firmware_is_apple())
        return;
    efi_apple_store_properties(bp);
    if (efi_is_native_64bit)
        efi_apple_set_os();
}
