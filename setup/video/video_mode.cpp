// Video mode selection: the card table, the set-up step that saves the
// loader's screen, sets the requested mode (through the menu when asked) and
// restores the screen, the lookup of a mode number, and the recording of
// the text mode in screen_info.
#include "setup/video/video.h"

#include "setup/bios_call.h"
#include "setup/realmode_main.h"
#include "setup/realmode_memory.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"
#include "setup/tty.h"

video_card_entry video_card_table[VIDEO_CARD_COUNT];
u32 video_adapter_kind;
u16 video_text_segment;
u32 video_cols_override;
u32 video_lines_override;
u32 video_graphics_active;
u32 video_restore_wanted;
u8 video_probed[2];
video_saved_screen_record video_saved_screen;
u16 video_mode_set;

namespace {
u16 bda_word(u16 off) { return (u16)(rm_fs_read8(off) | (rm_fs_read8((u16)(off + 1)) << 8)); }

void set_card(int i, const char *name, int (*apply)(const video_mode_entry *), int (*probe)(void),
              int unsafe, u16 extra_first, u16 extra_count)
{
    video_card_entry &c = video_card_table[i];
    c.name = name;
    c.apply = apply;
    c.probe = probe;
    c.modes = nullptr;
    c.mode_count = 0;
    c.probe_unsafe = unsafe;
    c.extra_first = extra_first;
    c.extra_count = extra_count;
}

// Row of the restored screen at FS:dst: n saved cells from src, then
// blanks up to the row's width.
__attribute__((noinline)) u16 restore_row(u16 dst, const u8 *src, u16 n, u16 width)
{
    fs_segment_write(dst, src, n * 2u);
    dst = (u16)(dst + n * 2u);
    for (; n < width; n++, dst = (u16)(dst + 2)) {
        rm_fs_write8(dst, (u8)VIDEO_BLANK_CELL);
        rm_fs_write8((u16)(dst + 1), (u8)(VIDEO_BLANK_CELL >> 8));
    }
    return dst;
}

}  // namespace

void video_bios_call(bios_regs *r, u16 ax, u16 bx, u16 cx)
{
    bios_regs_init(r);
    r->ax = ax;
    r->bx = bx;
    r->cx = cx;
    bios_int_call(0x10, r, r);
}

u32 video_heap_align(void)
{
    heap_next = (heap_next + 1) & ~1u;
    return heap_next;
}

// The table is filled at run time: the setup program carries no static
// table of routine addresses.
void video_cards_init(void)
{
    set_card(VIDEO_CARD_VGA, "CGA/MDA/HGC", vga_adapter_set_mode, vga_adapter_probe, 0, 0, 0);
    set_card(VIDEO_CARD_VESA, "VESA", vesa_adapter_set_mode, vesa_adapter_probe, 0,
             VID_MODE_VESA_FIRST, VID_MODE_VESA_COUNT);
    set_card(VIDEO_CARD_BIOS, "BIOS", bios_adapter_set_mode, bios_adapter_probe, 1,
             VID_MODE_BIOS_FIRST, VID_MODE_BIOS_COUNT);
}

void video_save_cursor_state(void)
{
    bios_regs r;
    bios_call_ax(0x10, 0x0300, &r);  // page 0: BH = 0
    boot_params.screen_info.orig_x = r.dl;
    boot_params.screen_info.orig_y = r.dh;
    if ((r.ch & 0x20) || (r.ch & 0x1f) > (r.cl & 0x1f))
        boot_params.screen_info.flags |= SCREEN_FLAG_NO_CURSOR;
}

void video_record_mode_info(void)
{
    screen_info &s = boot_params.screen_info;
    video_save_cursor_state();

    bios_regs r;
    bios_call_ax(0x10, 0x0f00, &r);
    s.orig_video_mode = r.al & 0x7f;
    s.orig_video_page = r.bh;
    video_text_segment = s.orig_video_mode == 7 ? 0xb000 : 0xb800;

    prim_set_fs(0);
    s.orig_video_points = bda_word(BDA_CHAR_HEIGHT);
    u32 cols = bda_word(BDA_COLUMNS);
    u32 lines = 25;
    if (video_adapter_kind != VIDEO_ADAPTER_CGA)
        lines = rm_fs_read8(BDA_ROWS_MINUS_1) + 1u;
    if (video_cols_override)
        cols = video_cols_override;
    if (video_lines_override)
        lines = video_lines_override;
    s.orig_video_cols = (u8)cols;
    s.orig_video_lines = (u8)lines;
}

void video_save_screen(void)
{
    const screen_info &s = boot_params.screen_info;
    video_saved_screen_record &v = video_saved_screen;
    v.cols = s.orig_video_cols;
    v.lines = s.orig_video_lines;
    v.cursor_x = s.orig_x;
    v.cursor_y = s.orig_y;
    v.data = 0;
    u32 bytes = v.cols * v.lines * 2;
    if (!heap_free(bytes + 512))
        return;
    v.data = video_heap_align();
    heap_next = v.data + bytes;
    prim_set_fs(video_text_segment);
    fs_segment_read(setup_segment_start + v.data, 0, bytes);
}

void video_restore_screen(void)
{
    const video_saved_screen_record &v = video_saved_screen;
    if (!video_restore_wanted || video_graphics_active || !v.data)
        return;
    u16 xs = boot_params.screen_info.orig_video_cols;
    u16 ys = boot_params.screen_info.orig_video_lines;
    u16 copy = (u16)(v.cols < xs ? v.cols : xs);
    prim_set_fs(video_text_segment);
    u16 dst = 0;
    const u8 *src = setup_segment_start + v.data;
    for (u16 row = 0; row < ys; row++, src += v.cols * 2)
        dst = restore_row(dst, src, row < v.lines ? copy : 0, xs);

    bios_regs r;
    bios_regs_init(&r);
    r.ah = 0x02;
    r.dh = (u8)(v.cursor_y < ys ? v.cursor_y : ys - 1u);
    r.dl = (u8)(v.cursor_x < xs ? v.cursor_x : xs - 1u);
    bios_int_call(0x10, &r, nullptr);
    video_save_cursor_state();
}

void video_probe_adapters(int unsafe)
{
    if (video_probed[unsafe])
        return;
    video_probed[unsafe] = 1;
    for (int i = 0; i < VIDEO_CARD_COUNT; i++) {
        video_card_entry &c = video_card_table[i];
        if (c.probe_unsafe == unsafe)
            c.mode_count = c.probe ? c.probe() : 0;
    }
}

int video_mode_known(u16 mode)
{
    for (int i = 0; i < VIDEO_CARD_COUNT; i++) {
        const video_card_entry &c = video_card_table[i];
        for (int j = 0; j < c.mode_count; j++)
            if (c.modes[j].mode == mode)
                return 1;
    }
    return 0;
}

void video_recalc_vertical(void)
{
    prim_set_fs(0);
    u32 font = rm_fs_read8(BDA_CHAR_HEIGHT);
    u32 rows = video_lines_override ? video_lines_override : rm_fs_read8(BDA_ROWS_MINUS_1) + 1u;
    u32 end = rows * font - 1;
    u16 crtc = vga_pick_crtc_port();
    vga_index_write(vga_index_read(crtc, 0x11) & 0x7f, crtc, 0x11);
    vga_index_write((u8)end, crtc, 0x12);
    u8 ovfl = vga_index_read(crtc, 0x07);
    ovfl = (u8)((ovfl & 0xbd) | ((end >> 7) & 0x02) | ((end >> 3) & 0x40));
    vga_index_write(ovfl, crtc, 0x07);
}

int video_apply_mode(u16 mode)
{
    if (mode == VID_MODE_KEEP)
        return 0;
    if (mode >= VID_MODE_EXTENDED)
        mode = mode == VID_MODE_NORMAL ? VID_MODE_TEXT_80x25 : VID_MODE_TEXT_8x8;
    u16 key = mode & (u16)~VID_MODE_RECALC;

    // Listed modes first (by menu position, number or resolution code),
    // then the cards' extra ranges.
    video_mode_entry extra = {key, 0, 0, 0};
    const video_mode_entry *e;
    const video_card_entry *c;
    u16 position = 0;
    for (c = video_card_table; c < video_card_table + VIDEO_CARD_COUNT; c++) {
        for (e = c->modes; e < c->modes + c->mode_count; e++) {
            bool listed = e->x != 0 && e->y != 0;
            if ((listed && key == position) || key == e->mode || key == ((u32)e->y << 8) + e->x)
                goto found;
            position = (u16)(position + listed);
        }
    }
    e = &extra;
    for (c = video_card_table; c < video_card_table + VIDEO_CARD_COUNT; c++)
        if (key >= c->extra_first && key < (u32)c->extra_first + c->extra_count)
            goto found;
    return -1;

found:
    int r = c->apply(e);
    if (r != 0)
        return r;
    video_mode_set = (u16)(e->mode | (mode & VID_MODE_RECALC));
    if (mode & VID_MODE_RECALC)
        video_recalc_vertical();
    return 0;
}

void video_mode_setup(void)
{
    u32 mode = boot_params.hdr.vid_mode;
    heap_next = SETUP_END;
    video_cards_init();
    if (!video_graphics_active)
        video_record_mode_info();
    video_save_screen();
    video_probe_adapters(0);

    for (;;) {
        if (mode == VID_MODE_ASK)
            mode = video_menu();
        // A typed number above 16 bits names no mode; it is refused rather
        // than cut to its low half.
        int r = mode > 0xffff ? -1 : video_apply_mode((u16)mode);
        if (r == 0)
            break;
        tty_printf("Undefined video mode number: %x\n", mode);
        mode = VID_MODE_ASK;
    }
    // The mode that was set, in its canonical number; a kept mode stays
    // 0x0f04.
    boot_params.hdr.vid_mode = mode == VID_MODE_KEEP ? VID_MODE_KEEP : video_mode_set;

    if (!video_graphics_active)
        video_record_mode_info();
    video_restore_screen();
}
