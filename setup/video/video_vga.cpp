// The VGA card: CGA/MDA/HGC, EGA and VGA text modes made with the BIOS mode
// set, its fonts and CRTC programming; and the VGA register routines that
// the mode selection and the BIOS card share.
#include "setup/video/video.h"

#include "decompressor/runtime/port_io.h"
#include "setup/bios_call.h"
#include "setup/setup_globals.h"

namespace {
constexpr u16 VGA_MISC_READ = 0x3cc;
constexpr u16 VGA_MISC_WRITE = 0x3c2;
constexpr u16 VGA_ATTR_INDEX = 0x3c0;
constexpr u16 VGA_ATTR_DATA_READ = 0x3c1;
constexpr u8 VGA_ATTR_PALETTE_ON = 0x20;
constexpr u16 VGA_INPUT_STATUS_OFFSET = 6;  // from the CRTC index port

// Modes of each adapter kind.
const video_mode_entry cga_modes[] = {
    {VID_MODE_TEXT_80x25, 80, 25, 0},
};
const video_mode_entry ega_modes[] = {
    {VID_MODE_TEXT_80x25, 80, 25, 0},
    {VID_MODE_TEXT_8x8, 80, 43, 0},
};
const video_mode_entry vga_modes[] = {
    {VID_MODE_TEXT_80x25, 80, 25, 0}, {VID_MODE_TEXT_8x8, 80, 50, 0},
    {VID_MODE_TEXT_350_8x8, 80, 43, 0}, {VID_MODE_TEXT_8x14, 80, 28, 0},
    {VID_MODE_TEXT_480, 80, 30, 0}, {VID_MODE_TEXT_480_8x14, 80, 34, 0},
    {VID_MODE_TEXT_480_8x8, 80, 60, 0},
};

void set_mode(u8 mode)
{
    bios_regs r;
    video_bios_call(&r, mode, 0, 0);  // AH = 00h
}

// The CRTC registers of 480 visible scan lines, in the order written.
struct crtc_value {
    u8 index, value;
};
// INT 10h services called in a row: AX, BX, CX each.
struct video_call {
    u16 ax, bx, cx;
};
// ROM 8x8 font into block 0, the alternate print-screen routine, cursor
// emulation off, cursor on scan lines 6-7.
const video_call font_8x8_calls[] = {
    {0x1112, 0x00, 0}, {0x1200, 0x20, 0}, {0x1201, 0x34, 0}, {0x0100, 0, 0x0607},
};
// ROM 8x14 font into block 0, cursor emulation off, cursor on lines 11-12.
const video_call font_8x14_calls[] = {
    {0x1111, 0x00, 0}, {0x1201, 0x34, 0}, {0x0100, 0, 0x0b0c},
};

__attribute__((noinline)) void run_calls(const video_call *c, u32 n)
{
    bios_regs r;
    for (u32 i = 0; i < n; i++)
        video_bios_call(&r, c[i].ax, c[i].bx, c[i].cx);
}

// What vga_adapter_set_mode does after the mode set, by the low three bits
// of the mode number (0x0f00 to 0x0f07), in this order: 350 scan lines and
// the mode set again, 480 scan lines, a font, the vertical display end.
constexpr u8 STEP_350_LINES = 0x01;
constexpr u8 STEP_480_LINES = 0x02;
constexpr u8 STEP_FONT_8x8 = 0x04;
constexpr u8 STEP_FONT_8x14 = 0x08;
constexpr u8 STEP_END_480 = 0x10;
constexpr u8 STEP_END_476 = 0x20;
const u8 text_mode_steps[8] = {
    0,                                               // 0x0f00
    STEP_FONT_8x8,                                   // 0x0f01
    STEP_350_LINES | STEP_FONT_8x8,                  // 0x0f02
    STEP_FONT_8x14,                                  // 0x0f03
    0,                                               // 0x0f04
    STEP_480_LINES | STEP_END_480,                   // 0x0f05
    STEP_480_LINES | STEP_FONT_8x14 | STEP_END_476,  // 0x0f06
    STEP_480_LINES | STEP_FONT_8x8 | STEP_END_480,   // 0x0f07
};

const crtc_value crtc_480_lines[] = {
    {0x11, 0x0c}, {0x06, 0x0b}, {0x07, 0x3e}, {0x10, 0xea}, {0x12, 0xdf}, {0x15, 0xe7}, {0x16, 0x04},
};
}  // namespace

u16 vga_pick_crtc_port(void)
{
    return (port_io_hooks.read_byte(VGA_MISC_READ) & 1) ? 0x3d4 : 0x3b4;
}

u8 vga_index_read(u16 port, u8 index)
{
    port_io_hooks.write_byte(index, port);
    return port_io_hooks.read_byte((u16)(port + 1));
}

void vga_index_write(u8 value, u16 port, u8 index)
{
    port_io_hooks.write_word((u16)((value << 8) | index), port);
}

// The index port 0x3c0 reads back the index, not the register: the data
// comes from 0x3c1. Reading the input status register first puts the
// controller's flip-flop at the index; the palette stays enabled (bit 5 of
// the index), so the screen is not blanked; the second status read leaves
// the flip-flop at the index again for whoever writes next.
u8 vga_attribute_read(u8 index)
{
    u16 status = (u16)(vga_pick_crtc_port() + VGA_INPUT_STATUS_OFFSET);
    port_io_hooks.read_byte(status);
    port_io_hooks.write_byte((u8)(index | VGA_ATTR_PALETTE_ON), VGA_ATTR_INDEX);
    u8 v = port_io_hooks.read_byte(VGA_ATTR_DATA_READ);
    port_io_hooks.read_byte(status);
    return v;
}

void vga_load_font_8x8(void) { run_calls(font_8x8_calls, BOOT_ARRAY_SIZE(font_8x8_calls)); }

void vga_load_font_8x14(void) { run_calls(font_8x14_calls, BOOT_ARRAY_SIZE(font_8x14_calls)); }

void vga_program_480_lines(void)
{
    u16 crtc = vga_pick_crtc_port();
    for (const crtc_value &v : crtc_480_lines)
        vga_index_write(v.value, crtc, v.index);
    u8 misc = port_io_hooks.read_byte(VGA_MISC_READ);
    port_io_hooks.write_byte((u8)((misc & 0x0d) | 0xe2), VGA_MISC_WRITE);
}

void vga_program_vertical_end(int scan_lines)
{
    u16 crtc = vga_pick_crtc_port();
    vga_index_write(0x3e, crtc, 0x07);
    vga_index_write((u8)(scan_lines - 1), crtc, 0x12);
}

int vga_adapter_probe(void)
{
    bios_regs r;
    video_bios_call(&r, 0x1200, 0x10, 0);
    boot_params.screen_info.orig_video_ega_bx = r.bx;
    u32 kind = VIDEO_ADAPTER_CGA;
    if (r.bl != 0x10) {
        video_bios_call(&r, 0x1a00, 0, 0);
        if (r.al == 0x1a) {
            kind = VIDEO_ADAPTER_VGA;
            boot_params.screen_info.orig_video_isVGA = SCREEN_TYPE_VGA;
        } else {
            kind = VIDEO_ADAPTER_EGA;
        }
    }
    video_adapter_kind = kind;
    video_card_entry &c = video_card_table[VIDEO_CARD_VGA];
    if (kind == VIDEO_ADAPTER_VGA) {
        c.name = "VGA";
        c.modes = vga_modes;
        return (int)BOOT_ARRAY_SIZE(vga_modes);
    }
    if (kind == VIDEO_ADAPTER_EGA) {
        c.name = "EGA";
        c.modes = ega_modes;
        return (int)BOOT_ARRAY_SIZE(ega_modes);
    }
    c.name = "CGA/MDA/HGC";
    c.modes = cga_modes;
    return (int)BOOT_ARRAY_SIZE(cga_modes);
}

int vga_adapter_set_mode(const video_mode_entry *e)
{
    bios_regs r;
    bios_call_ax(0x10, 0x0f00, &r);
    set_mode(r.al == 7 ? 7 : 3);
    video_restore_wanted = 1;
    video_cols_override = e->x;
    video_lines_override = e->y;

    u8 steps = (e->mode & ~7u) == VID_MODE_TEXT_80x25 ? text_mode_steps[e->mode & 7] : 0;
    if (steps & STEP_350_LINES) {
        video_bios_call(&r, 0x1201, 0x30, 0);  // 350 scan lines at the next mode set
        set_mode(3);
    }
    if (steps & STEP_480_LINES)
        vga_program_480_lines();
    if (steps & STEP_FONT_8x8)
        vga_load_font_8x8();
    if (steps & STEP_FONT_8x14)
        vga_load_font_8x14();
    if (steps & STEP_END_480)
        vga_program_vertical_end(480);
    if (steps & STEP_END_476)
        vga_program_vertical_end(476);
    return 0;
}
