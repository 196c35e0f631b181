// The graphics output choice: which GOP (the console's first), which of its
// modes (as "efifb:" asks), the mode change and the screen_info record.
#include "efi-stub/devices/efi_devices.h"

static bool efi_is_console_out(u64 handle)
{
    u64 iface = 0;
    efi_guid_t guid = EFI_CONSOLE_OUT_DEVICE_GUID;
    return !efi_error(efi_bs_call(EFI_BS_HANDLE_PROTOCOL, (void *)(uptr)handle, &guid, &iface));
}

// The GOP on the console-out handle, else the first usable one, else 0.
static u64 efi_choose_gop(const void *handles, u64 count, const efi_guid_t &gop_guid)
{
    u64 first = 0;
    for (u64 i = 0; i < count; i++) {
        u64 handle = efi_handle_at(handles, i);
        u64 gop = efi_protocol_of(handle, gop_guid);
        if (!gop || !efi_gop_mode_record(gop))
            continue;
        const efi_gop_mode_info_t *info = efi_gop_current_info(gop);
        if (!info || !efi_gop_mode_usable(info))
            continue;
        if (efi_is_console_out(handle))
            return gop;
        if (!first)
            first = gop;
    }
    return first;
}

static u32 efi_choose_mode_number(u64 gop, u32 max_mode, u32 current)
{
    u32 want = efifb_request.mode_or_width;
    if (want == current)
        return current;
    if (want >= max_mode) {
        efi_log_printf(EFI_MSG_GOP_MODE_INVALID);
        return current;
    }
    efi_gop_mode_info_t info;
    if (efi_error(efi_gop_query_mode(gop, want, &info))) {
        efi_log_printf(EFI_MSG_GOP_MODE_INFO);
        return current;
    }
    if (!efi_gop_mode_usable(&info)) {
        efi_log_printf(EFI_MSG_GOP_PIXEL_FORMAT);
        return current;
    }
    return want;
}

static u8 efi_info_bpp(const efi_gop_mode_info_t *info)
{
    return efi_pixel_format_bpp(info->pixel_format, info->red_mask, info->green_mask, info->blue_mask,
                                info->reserved_mask);
}

static bool efi_mode_matches_request(const efi_gop_mode_info_t *info)
{
    const efifb_request_t &r = efifb_request;
    return info->horizontal_resolution == r.mode_or_width && info->vertical_resolution == r.height &&
           (r.format < 0 || (u32)r.format == info->pixel_format) &&
           (r.depth == 0 || r.depth == efi_info_bpp(info));
}

static u32 efi_choose_mode_resolution(u64 gop, u32 max_mode, u32 current)
{
    if (efi_mode_matches_request(efi_gop_current_info(gop)))
        return current;
    for (u32 m = 0; m < max_mode; m++) {
        efi_gop_mode_info_t info;
        if (m == current || efi_error(efi_gop_query_mode(gop, m, &info)) || !efi_gop_mode_usable(&info))
            continue;
        if (efi_mode_matches_request(&info))
            return m;
    }
    efi_log_printf(EFI_MSG_GOP_NO_MATCH);
    return current;
}

static u32 efi_choose_mode_auto(u64 gop, u32 max_mode, u32 current)
{
    const efi_gop_mode_info_t *cur = efi_gop_current_info(gop);
    u32 best = current;
    u32 best_area = cur->horizontal_resolution * cur->vertical_resolution;
    u8 best_bpp = efi_info_bpp(cur);
    for (u32 m = 0; m < max_mode; m++) {
        efi_gop_mode_info_t info;
        if (m == current || efi_error(efi_gop_query_mode(gop, m, &info)) || !efi_gop_mode_usable(&info))
            continue;
        u32 area = info.horizontal_resolution * info.vertical_resolution;
        u8 bpp = efi_info_bpp(&info);
        if (area > best_area || (area == best_area && bpp > best_bpp)) {
            best = m;
            best_area = area;
            best_bpp = bpp;
        }
    }
    return best;
}

static u32 efi_choose_mode(u64 gop)
{
    u32 max_mode = efi_gop_max_mode(gop);
    u32 current = efi_gop_current_mode(gop);
    switch (efifb_request.kind) {
    case EFIFB_REQ_MODE: return efi_choose_mode_number(gop, max_mode, current);
    case EFIFB_REQ_RES: return efi_choose_mode_resolution(gop, max_mode, current);
    case EFIFB_REQ_AUTO: return efi_choose_mode_auto(gop, max_mode, current);
    case EFIFB_REQ_LIST: efi_list_gop_modes(gop, max_mode, current); return current;
    default: return current;
    }
}

efi_status_t efi_setup_graphics_output(screen_info *si, const efi_guid_t &gop_guid, u64 handles_size)
{
    void *handles = nullptr;
    efi_status_t status = efi_allocate_pool(EFI_LOADER_DATA, handles_size, &handles);
    if (efi_error(status))
        return status;
    u64 size = handles_size;
    efi_guid_t guid = gop_guid;
    status = efi_bs_call(EFI_BS_LOCATE_HANDLE, EFI_LOCATE_BY_PROTOCOL, &guid, (void *)nullptr, &size, handles);
    if (efi_error(status)) {
        efi_free_pool(handles);
        return status;
    }
    u64 gop = efi_choose_gop(handles, size / (efi_is_native_64bit ? 8 : 4), gop_guid);
    if (!gop) {
        efi_free_pool(handles);
        return EFI_NOT_FOUND;
    }
    u32 mode = efi_choose_mode(gop);
    if (mode != efi_gop_current_mode(gop) &&
        efi_error(efi_call_record(gop, BOOT_OFFSET_OF(efi_gop_64_t, set_mode),
                                  BOOT_OFFSET_OF(efi_gop_32_t, set_mode), (void *)(uptr)gop, mode)))
        efi_log_printf(EFI_MSG_GOP_SET_MODE);
    // The GOP's actual mode, whether or not the change took.
    const efi_gop_mode_info_t *info = efi_gop_current_info(gop);
    if (efi_gop_mode_usable(info))
        efi_fill_screen_info(si, info, efi_gop_frame_buffer_base(gop));
    efi_free_pool(handles);
    return EFI_SUCCESS;
}
