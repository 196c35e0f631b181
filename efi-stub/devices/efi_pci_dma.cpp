// "disable_early_pci_dma": the firmware's drivers let go of every PCI
// function off bus 0 that is no display, then bus mastering is switched off
// on every PCI-to-PCI bridge.
#include "efi-stub/devices/efi_devices.h"

static u64 efi_pci_io_of(u64 handle) { return efi_protocol_of(handle, EFI_PCI_IO_PROTOCOL_GUID); }

static void efi_disconnect_pci_function(u64 handle)
{
    u64 pci = efi_pci_io_of(handle);
    if (!pci)
        return;
    u64 segment, bus, device, function;
    if (efi_error(efi_pci_get_location(pci, &segment, &bus, &device, &function)) || bus == 0)
        return;
    u16 class_word = 0;
    if (efi_error(efi_pci_config_read16(pci, PCI_CLASS_DEVICE, &class_word)))
        return;
    // Every display controller keeps its driver: the console may live there.
    if ((class_word >> 8) == PCI_BASE_CLASS_DISPLAY)
        return;
    efi_bs_call(EFI_BS_DISCONNECT_CONTROLLER, (void *)(uptr)handle, (void *)nullptr, (void *)nullptr);
}

static void efi_stop_bridge_bus_master(u64 handle)
{
    u64 pci = efi_pci_io_of(handle);
    if (!pci)
        return;
    u16 class_word = 0, command = 0;
    if (efi_error(efi_pci_config_read16(pci, PCI_CLASS_DEVICE, &class_word)) || class_word != PCI_CLASS_BRIDGE_PCI)
        return;
    if (efi_error(efi_pci_config_read16(pci, PCI_COMMAND, &command)) || !(command & PCI_COMMAND_MASTER))
        return;
    if (efi_error(efi_pci_config_write16(pci, PCI_COMMAND, (u16)(command & ~PCI_COMMAND_MASTER))))
        efi_log_printf(EFI_MSG_PCI_BUSMASTER);
}

// The caller goes on to leave boot services whatever happened here.
void efi_stop_pci_bus_mastering(void)
{
    void *handles = nullptr;
    u64 count = 0;
    efi_status_t first = 0;
    efi_status_t status = efi_locate_pci_handles(&handles, &count, &first, true);
    if (first == EFI_NOT_FOUND || first == EFI_SUCCESS)
        return;
    if (first != EFI_BUFFER_TOO_SMALL) {
        efi_log_printf(EFI_MSG_PCI_LOCATE);
        return;
    }
    if (efi_error(status))
        return;
    for (u64 i = 0; i < count; i++)
        efi_disconnect_pci_function(efi_handle_at(handles, i));
    for (u64 i = 0; i < count; i++)
        efi_stop_bridge_bus_master(efi_handle_at(handles, i));
    efi_free_pool(handles);
}
