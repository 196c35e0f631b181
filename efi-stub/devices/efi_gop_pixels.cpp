// Pixel layouts of graphics modes and the screen_info record that describes
// the chosen one.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/devices/efi_devices.h"

static int efi_lowest_bit(u32 v) { return __builtin_ctz(v); }
static int efi_highest_bit(u32 v) { return 31 - __builtin_clz(v); }

u8 efi_pixel_format_bpp(u32 pixel_format, u32 red, u32 green, u32 blue, u32 reserved)
{
    if (pixel_format != PIXEL_BIT_MASK)
        return 32;
    u32 all = red | green | blue | reserved;
    if (!all)
        return 0;
    return (u8)(efi_highest_bit(all) + 1 - efi_lowest_bit(all));
}

void efi_mask_bit_range(u32 mask, u8 *position, u8 *size)
{
    if (!mask) {
        *position = 0;
        *size = 0;
        return;
    }
    *position = (u8)efi_lowest_bit(mask);
    *size = (u8)(efi_highest_bit(mask) - *position + 1);
}

// Bytes per line as screen_info counts them, before the cut to 16 bits.
static u64 efi_mode_line_length(const efi_gop_mode_info_t *info)
{
    if (info->pixel_format != PIXEL_BIT_MASK)
        return (u64)info->pixels_per_scan_line * 4;
    u8 pos, red, green, blue, rsvd;
    efi_mask_bit_range(info->red_mask, &pos, &red);
    efi_mask_bit_range(info->green_mask, &pos, &green);
    efi_mask_bit_range(info->blue_mask, &pos, &blue);
    efi_mask_bit_range(info->reserved_mask, &pos, &rsvd);
    u64 depth = (u16)(red + green + blue + rsvd);
    return depth * info->pixels_per_scan_line / 8;
}

bool efi_gop_mode_usable(const efi_gop_mode_info_t *info)
{
    return info->pixel_format <= PIXEL_BIT_MASK && efi_mode_line_length(info) <= 0xffff;
}

static void efi_set_channel(u8 *size, u8 *pos, u8 s, u8 p)
{
    *size = s;
    *pos = p;
}

void efi_fill_screen_info(screen_info *si, const efi_gop_mode_info_t *info, u64 frame_buffer_base)
{
    memset(si, 0, sizeof *si);
    si->orig_video_isVGA = SCREEN_TYPE_EFI_FB;
    si->lfb_width = (u16)info->horizontal_resolution;
    si->lfb_height = (u16)info->vertical_resolution;
    si->lfb_base = (u32)frame_buffer_base;
    si->ext_lfb_base = (u32)(frame_buffer_base >> 32);
    si->capabilities = SCREEN_CAP_SKIP_QUIRKS;
    if (si->ext_lfb_base)
        si->capabilities |= SCREEN_CAP_64BIT_BASE;
    si->pages = 1;
    switch (info->pixel_format) {
    case PIXEL_RGB_RESERVED_8BIT_PER_COLOR:
        efi_set_channel(&si->red_size, &si->red_pos, 8, 0);
        efi_set_channel(&si->green_size, &si->green_pos, 8, 8);
        efi_set_channel(&si->blue_size, &si->blue_pos, 8, 16);
        efi_set_channel(&si->rsvd_size, &si->rsvd_pos, 8, 24);
        si->lfb_depth = 32;
        break;
    case PIXEL_BGR_RESERVED_8BIT_PER_COLOR:
        efi_set_channel(&si->red_size, &si->red_pos, 8, 16);
        efi_set_channel(&si->green_size, &si->green_pos, 8, 8);
        efi_set_channel(&si->blue_size, &si->blue_pos, 8, 0);
        efi_set_channel(&si->rsvd_size, &si->rsvd_pos, 8, 24);
        si->lfb_depth = 32;
        break;
    default:
        efi_mask_bit_range(info->red_mask, &si->red_pos, &si->red_size);
        efi_mask_bit_range(info->green_mask, &si->green_pos, &si->green_size);
        efi_mask_bit_range(info->blue_mask, &si->blue_pos, &si->blue_size);
        efi_mask_bit_range(info->reserved_mask, &si->rsvd_pos, &si->rsvd_size);
        si->lfb_depth = (u16)(si->red_size + si->green_size + si->blue_size + si->rsvd_size);
        break;
    }
    si->lfb_linelength = (u16)efi_mode_line_length(info);
    si->lfb_size = (u32)si->lfb_height * si->lfb_linelength;
}
