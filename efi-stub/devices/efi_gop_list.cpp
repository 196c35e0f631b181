// "efifb:list": every mode of the chosen GOP, then a wait of up to 10
// seconds for a key.
#include "efi-stub/devices/efi_devices.h"

constexpr u64 EFI_LIST_WAIT_US = 10000000;

static const char *efi_pixel_format_text(u32 format)
{
    switch (format) {
    case PIXEL_RGB_RESERVED_8BIT_PER_COLOR: return "rgb";
    case PIXEL_BGR_RESERVED_8BIT_PER_COLOR: return "bgr";
    case PIXEL_BIT_MASK: return "";
    case PIXEL_BLT_ONLY: return "blt";
    default: return "xxx";
    }
}

static void efi_list_one_mode(u64 gop, u32 number, u32 current)
{
    efi_gop_mode_info_t info;
    if (efi_error(efi_gop_query_mode(gop, number, &info)))
        return;
    u8 depth = info.pixel_format == PIXEL_BIT_MASK
                   ? efi_pixel_format_bpp(info.pixel_format, info.red_mask, info.green_mask, info.blue_mask,
                                          info.reserved_mask)
                   : 0;
    efi_log_printf("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number, number == current ? '*' : ' ',
                   efi_gop_mode_usable(&info) ? ' ' : '-', info.horizontal_resolution,
                   info.vertical_resolution, efi_pixel_format_text(info.pixel_format), depth);
}

void efi_list_gop_modes(u64 gop, u32 max_mode, u32 current)
{
    // With no modes at all there is no range to name.
    if (max_mode)
        efi_log_printf("Available graphics modes are 0-%u\n", max_mode - 1);
    else
        efi_write_utf8("No graphics modes are available\n");
    efi_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (u32 m = 0; m < max_mode; m++)
        efi_list_one_mode(gop, m, current);
    efi_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    efi_input_key_t key;
    efi_status_t status = efi_await_keystroke(EFI_LIST_WAIT_US, &key);
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        efi_log_printf(EFI_MSG_GOP_KEY);
        efi_bs_call(EFI_BS_STALL, EFI_LIST_WAIT_US);
    }
}

static u64 efi_con_in(void)
{
    return efi_read_field(efi_system_table_addr(), BOOT_OFFSET_OF(efi_system_table_64_t, con_in),
                          BOOT_OFFSET_OF(efi_system_table_32_t, con_in));
}

efi_status_t efi_await_keystroke(u64 microseconds, efi_input_key_t *key)
{
    u64 con_in = efi_con_in();
    if (!con_in)
        return EFI_UNSUPPORTED;
    u64 timer = 0;
    efi_status_t status = efi_bs_call(EFI_BS_CREATE_EVENT, EFI_EVT_TIMER, (u64)0, (void *)nullptr,
                                      (void *)nullptr, &timer);
    if (efi_error(status))
        return status;
    status = efi_bs_call(EFI_BS_SET_TIMER, (void *)(uptr)timer, EFI_TIMER_RELATIVE, efi_u64{microseconds * 10});
    if (!efi_error(status)) {
        u64 wait_for_key = efi_read_field(con_in, BOOT_OFFSET_OF(efi_simple_text_input_64_t, wait_for_key),
                                          BOOT_OFFSET_OF(efi_simple_text_input_32_t, wait_for_key));
        // The event array in the firmware's width.
        u64 events64[2] = {wait_for_key, timer};
        u32 events32[2] = {(u32)wait_for_key, (u32)timer};
        void *events = efi_is_native_64bit ? (void *)events64 : (void *)events32;
        u64 index = 0;
        status = efi_bs_call(EFI_BS_WAIT_FOR_EVENT, (u64)2, events, &index);
        if (!efi_error(status)) {
            if (index == 0)
                status = efi_call_record(con_in, BOOT_OFFSET_OF(efi_simple_text_input_64_t, read_key_stroke),
                                         BOOT_OFFSET_OF(efi_simple_text_input_32_t, read_key_stroke),
                                         (void *)(uptr)con_in, key);
            else
                status = EFI_TIMEOUT;
        }
    }
    efi_bs_call(EFI_BS_CLOSE_EVENT, (void *)(uptr)timer);
    return status;
}
