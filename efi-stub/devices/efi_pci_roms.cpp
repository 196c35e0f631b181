// Every PCI device's option ROM, as the firmware holds it, into a
// SETUP_DATA_PCI_ROM node of the setup-data chain.
#include "boot/setup_data_chain.h"
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/devices/efi_devices.h"

static u64 efi_pci_io_of(u64 handle) { return efi_protocol_of(handle, EFI_PCI_IO_PROTOCOL_GUID); }

// The node of one device, or null when it has nothing to store.
static pci_setup_rom *efi_build_rom_node(u64 pci)
{
    u64 rom_size = *(const u64 *)(uptr)(pci + (efi_is_native_64bit ? EFI_PCI_IO_ROM_SIZE_64 : EFI_PCI_IO_ROM_SIZE_32));
    u64 rom_image = efi_read_field(pci, EFI_PCI_IO_ROM_IMAGE_64, EFI_PCI_IO_ROM_IMAGE_32);
    if (rom_size == 0 || rom_size > PCI_ROM_SIZE_LIMIT || !rom_image)
        return nullptr;
    void *buffer = nullptr;
    if (efi_error(efi_allocate_pool(EFI_LOADER_DATA, rom_size + sizeof(pci_setup_rom), &buffer))) {
        efi_log_printf(EFI_MSG_PCI_ROM_ALLOC);
        return nullptr;
    }
    pci_setup_rom *rom = (pci_setup_rom *)buffer;
    memset(rom, 0, sizeof *rom);
    rom->type = SETUP_DATA_PCI_ROM;
    rom->len = (u32)(rom_size + sizeof(pci_setup_rom) - 16);
    rom->next = 0;
    rom->pcilen = rom_size;
    if (efi_error(efi_pci_config_read16(pci, PCI_VENDOR_ID, &rom->vendor))) {
        efi_log_printf(EFI_MSG_PCI_ROM_VENDOR);
        efi_free_pool(rom);
        return nullptr;
    }
    if (efi_error(efi_pci_config_read16(pci, PCI_DEVICE_ID, &rom->devid))) {
        efi_log_printf(EFI_MSG_PCI_ROM_DEVID);
        efi_free_pool(rom);
        return nullptr;
    }
    if (efi_error(efi_pci_get_location(pci, &rom->segment, &rom->bus, &rom->device, &rom->function))) {
        efi_free_pool(rom);
        return nullptr;
    }
    memcpy(rom->romdata, (const void *)(uptr)rom_image, rom_size);
    return rom;
}

void efi_store_pci_roms(boot_params *bp)
{
    void *handles = nullptr;
    u64 count = 0;
    efi_status_t first = 0;
    if (efi_error(efi_locate_pci_handles(&handles, &count, &first, false)))
        return;
    for (u64 i = 0; i < count; i++) {
        u64 pci = efi_pci_io_of(efi_handle_at(handles, i));
        if (!pci)
            continue;
        pci_setup_rom *rom = efi_build_rom_node(pci);
        if (!rom)
            continue;
        // A chain whose end lies beyond the walk's bound takes no more nodes.
        if (setup_data_append(bp, (setup_data *)rom) != 0)
            efi_free_pool(rom);
    }
    efi_free_pool(handles);
}
