// The graphics output protocol's Mode record in the firmware's width, and
// QueryMode with the release of the information it hands out.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/devices/efi_devices.h"

u64 efi_gop_mode_record(u64 gop)
{
    return efi_read_field(gop, BOOT_OFFSET_OF(efi_gop_64_t, mode), BOOT_OFFSET_OF(efi_gop_32_t, mode));
}

u32 efi_gop_max_mode(u64 gop) { return ((const efi_gop_mode_64_t *)(uptr)efi_gop_mode_record(gop))->max_mode; }

u32 efi_gop_current_mode(u64 gop) { return ((const efi_gop_mode_64_t *)(uptr)efi_gop_mode_record(gop))->mode; }

const efi_gop_mode_info_t *efi_gop_current_info(u64 gop)
{
    u64 info = efi_read_field(efi_gop_mode_record(gop), BOOT_OFFSET_OF(efi_gop_mode_64_t, info),
                              BOOT_OFFSET_OF(efi_gop_mode_32_t, info));
    return (const efi_gop_mode_info_t *)(uptr)info;
}

u64 efi_gop_frame_buffer_base(u64 gop)
{
    u64 mode = efi_gop_mode_record(gop);
    unsigned off = efi_is_native_64bit ? BOOT_OFFSET_OF(efi_gop_mode_64_t, frame_buffer_base)
                                       : BOOT_OFFSET_OF(efi_gop_mode_32_t, frame_buffer_base);
    return *(const u64 *)(uptr)(mode + off);
}

efi_status_t efi_gop_query_mode(u64 gop, u32 number, efi_gop_mode_info_t *info)
{
    u64 size = 0, buffer = 0;
    efi_status_t status = efi_call_record(gop, BOOT_OFFSET_OF(efi_gop_64_t, query_mode),
                                          BOOT_OFFSET_OF(efi_gop_32_t, query_mode), (void *)(uptr)gop,
                                          number, &size, &buffer);
    if (efi_error(status))
        return status;
    memset(info, 0, sizeof *info);
    memcpy(info, (const void *)(uptr)buffer, size < sizeof *info ? size : sizeof *info);
    efi_free_pool((void *)(uptr)buffer);
    return status;
}
