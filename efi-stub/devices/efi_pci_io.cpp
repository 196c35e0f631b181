// The PCI I/O handles and the protocol services both PCI steps use.
#include "efi-stub/devices/efi_devices.h"

efi_status_t efi_locate_pci_handles(void **buffer, u64 *count, efi_status_t *first_status,
                                    bool report_locate)
{
    efi_guid_t guid = EFI_PCI_IO_PROTOCOL_GUID;
    u64 size = 0;
    *buffer = nullptr;
    *count = 0;
    efi_status_t status =
        efi_bs_call(EFI_BS_LOCATE_HANDLE, EFI_LOCATE_BY_PROTOCOL, &guid, (void *)nullptr, &size, (void *)nullptr);
    *first_status = status;
    if (status != EFI_BUFFER_TOO_SMALL)
        return status;
    void *handles = nullptr;
    status = efi_allocate_pool(EFI_LOADER_DATA, size, &handles);
    if (efi_error(status)) {
        efi_log_printf(EFI_MSG_PCI_HANDLE_ALLOC);
        return status;
    }
    status = efi_bs_call(EFI_BS_LOCATE_HANDLE, EFI_LOCATE_BY_PROTOCOL, &guid, (void *)nullptr, &size, handles);
    if (efi_error(status)) {
        if (report_locate)
            efi_log_printf(EFI_MSG_PCI_LOCATE);
        efi_free_pool(handles);
        return status;
    }
    *buffer = handles;
    *count = size / (efi_is_native_64bit ? 8 : 4);
    return EFI_SUCCESS;
}

efi_status_t efi_pci_config_read16(u64 pci, u32 offset, u16 *value)
{
    return efi_call_record(pci, EFI_PCI_IO_PCI_READ_64, EFI_PCI_IO_PCI_READ_32, (void *)(uptr)pci,
                           EFI_PCI_IO_WIDTH_UINT16, offset, (u64)1, value);
}

efi_status_t efi_pci_config_write16(u64 pci, u32 offset, u16 value)
{
    return efi_call_record(pci, EFI_PCI_IO_PCI_WRITE_64, EFI_PCI_IO_PCI_WRITE_32, (void *)(uptr)pci,
                           EFI_PCI_IO_WIDTH_UINT16, offset, (u64)1, &value);
}

efi_status_t efi_pci_get_location(u64 pci, u64 *segment, u64 *bus, u64 *device, u64 *function)
{
    // 32-bit firmware writes only the lower halves.
    *segment = *bus = *device = *function = 0;
    return efi_call_record(pci, EFI_PCI_IO_GET_LOCATION_64, EFI_PCI_IO_GET_LOCATION_32, (void *)(uptr)pci,
                           segment, bus, device, function);
}
