// The UGA draw fallback: only the resolution, preferably of a PCI device.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/devices/efi_devices.h"

// The first UGA handle with PCI I/O, else the first usable one.
static void efi_uga_resolution(const void *handles, u64 count, u32 *width, u32 *height)
{
    bool taken = false;
    for (u64 i = 0; i < count; i++) {
        u64 handle = efi_handle_at(handles, i);
        u64 uga = efi_protocol_of(handle, EFI_UGA_DRAW_PROTOCOL_GUID);
        if (!uga)
            continue;
        bool pci = efi_protocol_of(handle, EFI_PCI_IO_PROTOCOL_GUID) != 0;
        u32 w = 0, h = 0, depth = 0, refresh = 0;
        if (efi_error(efi_call_record(uga, BOOT_OFFSET_OF(efi_uga_64_t, get_mode), BOOT_OFFSET_OF(efi_uga_32_t, get_mode),
                                      (void *)(uptr)uga, &w, &h, &depth, &refresh)))
            continue;
        if (!taken || pci) {
            *width = w;
            *height = h;
        }
        if (pci)
            return;
        taken = true;
    }
}

void efi_uga_screen_info(screen_info *si)
{
    efi_guid_t guid = EFI_UGA_DRAW_PROTOCOL_GUID;
    u64 size = 0;
    if (efi_bs_call(EFI_BS_LOCATE_HANDLE, EFI_LOCATE_BY_PROTOCOL, &guid, (void *)nullptr, &size,
                    (void *)nullptr) != EFI_BUFFER_TOO_SMALL)
        return;
    void *handles = nullptr;
    if (efi_error(efi_allocate_pool(EFI_LOADER_DATA, size, &handles)))
        return;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_HANDLE, EFI_LOCATE_BY_PROTOCOL, &guid, (void *)nullptr, &size,
                              handles))) {
        efi_free_pool(handles);
        return;
    }
    u32 width = 0, height = 0;
    efi_uga_resolution(handles, size / (efi_is_native_64bit ? 8 : 4), &width, &height);
    if (width || height) {
        memset(si, 0, sizeof *si);
        si->orig_video_isVGA = SCREEN_TYPE_EFI_FB;
        si->lfb_width = (u16)width;
        si->lfb_height = (u16)height;
        si->lfb_depth = 32;
        si->red_size = 8;
        si->red_pos = 16;
        si->green_size = 8;
        si->green_pos = 8;
        si->blue_size = 8;
        si->blue_pos = 0;
        si->rsvd_size = 8;
        si->rsvd_pos = 24;
    }
    efi_free_pool(handles);
}
