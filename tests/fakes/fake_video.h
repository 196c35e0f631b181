// Scripted display adapter and keyboard for host tests of the setup
// program's video code, on top of the scripted BIOS (fake_bios):
//   - INT 10h: mode set and query, cursor, EGA and display-combination
//     queries, the ROM fonts and the scan-line select, and the VBE functions
//     00h, 01h, 02h, 08h and 0Ah of a configurable card;
//   - the BIOS data area (columns, rows - 1, character height) and the text
//     screen at 0xb8000/0xb0000, kept as a BIOS keeps them;
//   - ports: CRTC (0x3d4/0x3b4 index, +1 data), miscellaneous output
//     (0x3cc read, 0x3c2 write), attribute controller (0x3c0 index/data with
//     its flip-flop, reset by reading 0x3da/0x3ba; 0x3c0 reads back the
//     index, 0x3c1 the data) and graphics controller (0x3ce/0x3cf);
//   - INT 16h keys, each turning up after a number of empty polls, and an
//     INT 1Ah clock whose seconds change on every read.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// A BIOS mode the adapter can set: its text geometry and the registers a
// probe looks at.
struct fake_bios_mode {
    uint16_t cols = 80;
    uint8_t rows = 25;
    bool attr_graphics = false;  // attribute controller register 0x10 bit 0
    bool gc_graphics = false;    // graphics controller register 0x06 bit 0
    uint8_t cursor_low = 0;      // CRTC register 0x0f after the mode set
    int ends_in = -1;            // >= 0: the BIOS ends in this mode instead
};

struct fake_vbe_mode {
    uint16_t number;
    uint16_t attributes;
    uint16_t pitch;
    uint16_t x, y;
    uint8_t planes, bpp, model, pages;
    uint8_t masks[8];  // red size/pos, green, blue, reserved
    uint32_t lfb;
};

struct fake_vbe_card {
    bool present = false;
    char signature[4] = {'V', 'E', 'S', 'A'};
    uint16_t version = 0x0300;
    uint32_t capabilities = 0;
    uint16_t total_memory = 0;  // 64 KiB units
    std::vector<uint16_t> list;  // the mode list (0xffff appended)
    std::vector<fake_vbe_mode> modes;
    bool dac_switch_works = true;
    bool pm_interface = false;
    uint16_t pm_seg = 0, pm_off = 0;
};

struct fake_video {
    int kind = 2;  // 0 CGA/MDA, 1 EGA, 2 VGA
    uint8_t mode = 3;
    std::map<uint8_t, fake_bios_mode> bios_modes;  // settable modes (3 and 7 by default)
    bool ignores_350_lines = false;  // the 350-line select has no effect
    int pending_scan_lines = 400;    // of the next mode set
    uint8_t cursor_row = 0, cursor_col = 0;
    uint16_t cursor_shape = 0x0607;
    uint8_t crtc[0x19] = {};
    uint8_t crtc_index = 0;
    uint8_t misc = 0x67;
    uint8_t gc[9] = {};
    uint8_t gc_index = 0;
    uint8_t attr[0x15] = {};
    uint8_t attr_index = 0;  // as written, palette bit included
    bool attr_flip_data = false;
    std::vector<std::pair<uint8_t, uint8_t>> crtc_writes;  // index, value in order
    fake_vbe_card vbe;
    int vbe_mode = -1;  // last mode set through 4F02h (with its flags)
    int dac_bits = 6;

    // Keyboard: keys in order, each visible after `delay` empty polls.
    struct key {
        int ascii;
        int delay;
    };
    std::deque<key> keys;
    int empty_polls = 0;
    uint8_t rtc_seconds = 0;
    int rtc_reads = 0;
    int int_calls = 0;  // guard against an endless loop
};

fake_video &the_fake_video();
// Resets the fake BIOS too, then installs the adapter's services and ports
// on it: a VGA in mode 3 with 25 lines of 16 scan lines, cursor at 0,0.
void fake_video_reset();
// Text cell (character, attribute) at row, column of an 80-column-wide
// buffer of the current text segment, with `width` cells per row.
uint16_t fake_video_cell(int row, int col, int width);
void fake_video_set_cell(int row, int col, int width, uint16_t cell);
// Keys typed one after another (each after one empty poll).
void fake_video_type(const std::string &s);
// The vertical display end the CRTC registers hold now.
int fake_video_vertical_end();
// The VBE cards the tests use: a switchable 8-bit DAC with many modes and
// a frame buffer at 0xfd000000; a fixed 6-bit DAC with a few modes and its
// frame buffer at 0xfc000000.
fake_vbe_card fake_vbe_switchable_dac_card();
fake_vbe_card fake_vbe_fixed_dac_card();
