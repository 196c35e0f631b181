// Video mode selection of the setup program: mode numbers, the card table
// through which the VGA, VESA and BIOS adapter code is reached, the globals
// the selection and the adapters share, and their routines.
#pragma once

#include "lib/types.h"

// Mode numbers of hdr.vid_mode and of the menu.
constexpr u16 VID_MODE_NORMAL = 0xffff;    // taken as 0x0f00
constexpr u16 VID_MODE_EXTENDED = 0xfffe;  // taken as 0x0f01
constexpr u16 VID_MODE_ASK = 0xfffd;       // show the menu
constexpr u16 VID_MODE_KEEP = 0x0f04;      // keep the current mode
constexpr u16 VID_MODE_RECALC = 0x8000;    // recalculate the vertical display end
constexpr u16 VID_MODE_TEXT_80x25 = 0x0f00;
constexpr u16 VID_MODE_TEXT_8x8 = 0x0f01;
constexpr u16 VID_MODE_TEXT_350_8x8 = 0x0f02;
constexpr u16 VID_MODE_TEXT_8x14 = 0x0f03;
constexpr u16 VID_MODE_TEXT_480 = 0x0f05;
constexpr u16 VID_MODE_TEXT_480_8x14 = 0x0f06;
constexpr u16 VID_MODE_TEXT_480_8x8 = 0x0f07;
constexpr u16 VID_MODE_BIOS_FIRST = 0x0100;
constexpr u16 VID_MODE_BIOS_COUNT = 0x80;
constexpr u16 VID_MODE_VESA_FIRST = 0x0200;
constexpr u16 VID_MODE_VESA_COUNT = 0x200;
// The value the menu's entry gives for "scan".
constexpr u32 VIDEO_SCAN_ENTRY = 0x1ccb7;

constexpr u8 SCREEN_FLAG_NO_CURSOR = 0x01;
// BIOS data area (physical addresses, reached with FS = 0).
constexpr u16 BDA_COLUMNS = 0x44a;
constexpr u16 BDA_ROWS_MINUS_1 = 0x484;
constexpr u16 BDA_CHAR_HEIGHT = 0x485;
// A blank with attribute 7: what the screen restore pads with.
constexpr u16 VIDEO_BLANK_CELL = 0x0720;

// Adapter kinds (video_adapter_kind).
constexpr u32 VIDEO_ADAPTER_CGA = 0;
constexpr u32 VIDEO_ADAPTER_EGA = 1;
constexpr u32 VIDEO_ADAPTER_VGA = 2;

struct BOOT_PACKED video_mode_entry {
    u16 mode;
    u16 x;      // columns, or pixels across
    u16 y;      // lines, or pixels down
    u16 depth;  // bits per pixel; 0 for text modes
};
static_assert(sizeof(video_mode_entry) == 8, "video_mode_entry size");

// One kind of adapter code. The routines are filled in at run time.
struct video_card_entry {
    const char *name;
    int (*apply)(const video_mode_entry *e);  // 0 on success
    int (*probe)(void);                       // number of modes, 0 for none
    const video_mode_entry *modes;
    int mode_count;
    int probe_unsafe;  // 1: probed only when the user asks for "scan"
    u16 extra_first;   // a range of mode numbers accepted without a listing
    u16 extra_count;
};
#ifndef BOOT_HOST
static_assert(sizeof(video_card_entry) == 28, "video_card_entry size");
static_assert(BOOT_OFFSET_OF(video_card_entry, modes) == 12, "video_card_entry.modes offset");
static_assert(BOOT_OFFSET_OF(video_card_entry, extra_first) == 24, "video_card_entry.extra_first");
#endif

constexpr int VIDEO_CARD_VGA = 0;
constexpr int VIDEO_CARD_VESA = 1;
constexpr int VIDEO_CARD_BIOS = 2;
constexpr int VIDEO_CARD_COUNT = 3;

// The loader's screen, saved before the switch.
struct video_saved_screen_record {
    u32 cols;
    u32 lines;
    u32 cursor_x;
    u32 cursor_y;
    u32 data;  // heap offset of the saved cells; 0 = nothing saved
};

// Globals of the video code (zero at start).
extern video_card_entry video_card_table[VIDEO_CARD_COUNT];
extern u32 video_adapter_kind;
extern u16 video_text_segment;
extern u32 video_cols_override;
extern u32 video_lines_override;
extern u32 video_graphics_active;
extern u32 video_restore_wanted;
extern u8 video_probed[2];
extern video_saved_screen_record video_saved_screen;
// The number of the mode that video_apply_mode set last: the matching
// entry's mode, or the number itself for a card's extra range, with the
// request's recalculation bit.
extern u16 video_mode_set;

// Mode selection.
void video_cards_init(void);
void video_mode_setup(void);
int video_apply_mode(u16 mode);
void video_probe_adapters(int unsafe);
int video_mode_known(u16 mode);
void video_record_mode_info(void);
void video_save_cursor_state(void);
void video_save_screen(void);
void video_restore_screen(void);
void video_recalc_vertical(void);
// The menu: the mode number the user chose (0x0f04 on a timeout, a blank or
// an empty entry). A typed number above 0xffff comes back as it is, for the
// caller to refuse.
u32 video_menu(void);
void video_menu_list(void);
u32 video_menu_entry(void);

// VGA card and the register routines.
int vga_adapter_probe(void);
int vga_adapter_set_mode(const video_mode_entry *e);
u16 vga_pick_crtc_port(void);
u8 vga_index_read(u16 port, u8 index);
void vga_index_write(u8 value, u16 port, u8 index);
void vga_load_font_8x8(void);
void vga_load_font_8x14(void);
void vga_program_480_lines(void);
void vga_program_vertical_end(int scan_lines);
// Attribute controller register index, read through its data port.
u8 vga_attribute_read(u8 index);

// VESA card.
int vesa_adapter_probe(void);
int vesa_adapter_set_mode(const video_mode_entry *e);

// BIOS card.
int bios_adapter_probe(void);
int bios_adapter_set_mode(const video_mode_entry *e);
int bios_video_mode_switch(u8 mode);

// Heap offset of the next allocation, rounded up to even; the card lists
// and the saved screen are reached as setup_segment_start + offset.
u32 video_heap_align(void);

struct bios_regs;
// INT 10h with AX, BX and CX (the rest from bios_regs_init); *r holds what
// the BIOS returned.
void video_bios_call(bios_regs *r, u16 ax, u16 bx, u16 cx);
