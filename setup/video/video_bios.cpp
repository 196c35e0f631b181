// The BIOS card: further BIOS text modes, found by switching to every
// candidate and looking at the registers the BIOS left; set with the BIOS
// mode switch.
#include "setup/video/video.h"

#include "setup/bios_call.h"
#include "setup/realmode_memory.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"

namespace {
constexpr u16 BIOS_PROBE_FIRST = 0x114;
constexpr u16 BIOS_PROBE_END = 0x180;
constexpr u16 VGA_GRAPHICS_INDEX = 0x3ce;
constexpr u8 ATTR_MODE_CONTROL = 0x10;  // bit 0: graphics
constexpr u8 GRAPHICS_MISC = 0x06;      // bit 0: graphics
constexpr u8 CRTC_CURSOR_LOW = 0x0f;

// True when the BIOS left a text mode that this probe can use: no graphics
// bit in the attribute and graphics controllers, the cursor at the start.
bool is_usable_text_mode(u16 crtc)
{
    if (vga_attribute_read(ATTR_MODE_CONTROL) & 1)
        return false;
    if (vga_index_read(VGA_GRAPHICS_INDEX, GRAPHICS_MISC) & 1)
        return false;
    return vga_index_read(crtc, CRTC_CURSOR_LOW) == 0;
}
}  // namespace

int bios_video_mode_switch(u8 mode)
{
    bios_regs r;
    video_bios_call(&r, mode, 0, 0);  // AH = 00h
    bios_call_ax(0x10, 0x0f00, &r);
    u8 now = r.al & 0x7f;
    video_restore_wanted = 1;
    if (now == mode)
        return 0;
    if (now != boot_params.screen_info.orig_video_mode)
        video_bios_call(&r, boot_params.screen_info.orig_video_mode, 0, 0);
    return -1;
}

int bios_adapter_set_mode(const video_mode_entry *e)
{
    return bios_video_mode_switch((u8)e->mode);
}

int bios_adapter_probe(void)
{
    if (video_adapter_kind != VIDEO_ADAPTER_EGA && video_adapter_kind != VIDEO_ADAPTER_VGA)
        return 0;
    u8 saved_mode = boot_params.screen_info.orig_video_mode;
    u16 crtc = vga_pick_crtc_port();
    video_card_entry &c = video_card_table[VIDEO_CARD_BIOS];
    c.modes = (const video_mode_entry *)(setup_segment_start + video_heap_align());

    int count = 0;
    for (u16 m = BIOS_PROBE_FIRST; m < BIOS_PROBE_END; m++) {
        if (!heap_free(sizeof(video_mode_entry)))
            break;
        if (video_mode_known(m))
            continue;
        if (bios_video_mode_switch((u8)(m - VID_MODE_BIOS_FIRST)) != 0)
            continue;
        if (!is_usable_text_mode(crtc))
            continue;
        prim_set_fs(0);
        video_mode_entry e;
        e.mode = m;
        e.x = (u16)(rm_fs_read8(BDA_COLUMNS) | (rm_fs_read8((u16)(BDA_COLUMNS + 1)) << 8));
        e.y = (u16)(rm_fs_read8(BDA_ROWS_MINUS_1) + 1u);
        e.depth = 0;
        realmode_memcpy(setup_segment_start + heap_next, &e, sizeof(e));
        heap_next += sizeof(e);
        count++;
    }
    bios_video_mode_switch(saved_mode);
    return count;
}
