// The early console: serial port and VGA text screen, and number output.
#include "decompressor/runtime/early_console.h"

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/port_io.h"
#include "decompressor/runtime/string_routines.h"

// Sends text to a serial port and to VGA text memory, each only if it has been configured. Number
// output builds its digits in a local buffer and passes them through the same path. The screen
// cursor lives in the boot parameters, so successive writes continue where the last one stopped.
u8 *vga_text_memory;
int vga_crtc_port;
int vga_columns;
int vga_lines;

namespace {

// The text geometry as far as it fits into the 32 KiB text window.
struct vga_geometry {
    int columns;
    int lines;
};

bool vga_geometry_usable(vga_geometry *g)
{
    int columns = vga_columns;
    int lines = vga_lines;
    if (columns <= 0 || lines <= 0)
        return false;
    if (columns > VGA_TEXT_WINDOW_CELLS)
        columns = VGA_TEXT_WINDOW_CELLS;
    // Dividing first avoids overflow in lines * columns: 80 columns allow at most 16384 / 80 = 204
    // lines.
    if (lines > VGA_TEXT_WINDOW_CELLS / columns)
        lines = VGA_TEXT_WINDOW_CELLS / columns;
    g->columns = columns;
    g->lines = lines;
    return true;
}

void vga_scroll(const vga_geometry &g)
{
    u8 *text = vga_text_memory;
    usize line_bytes = (usize)g.columns * 2;
    // Source and destination overlap, hence memmove. With a single line the length is 0 and only
    // the blanking below has an effect.
    memmove(text, text + line_bytes, (usize)(g.lines - 1) * line_bytes);
    volatile u8 *last = text + (usize)(g.lines - 1) * line_bytes;
    for (int x = 0; x < g.columns; x++)
        last[2 * x] = ' ';
}

void vga_write(const char *s)
{
    vga_geometry g;
    boot_params *bp = active_boot_params;
    if (!vga_geometry_usable(&g) || !bp)
        return;

    int x = bp->screen_info.orig_x;
    int y = bp->screen_info.orig_y;
    if (x >= g.columns)
        x = g.columns - 1;
    if (y >= g.lines)
        y = g.lines - 1;

    volatile u8 *text = vga_text_memory;
    for (; *s; s++) {
        char c = *s;
        if (c != '\n') {
            text[2 * ((usize)y * g.columns + x)] = (u8)c;
            // Falls through once the last column is filled, so a full line wraps at once, just as
            // for a newline.
            if (++x < g.columns)
                continue;
        }
        x = 0;
        if (y + 1 < g.lines)
            y++;
        else
            vga_scroll(g);
    }

    bp->screen_info.orig_x = (u8)x;
    bp->screen_info.orig_y = (u8)y;
    unsigned int pos = (unsigned int)(y * g.columns + x);
    u16 index = (u16)vga_crtc_port;
    port_io_hooks.write_byte(14, index);
    port_io_hooks.write_byte((u8)(pos >> 8), (u16)(index + 1));
    port_io_hooks.write_byte(15, index);
    port_io_hooks.write_byte((u8)pos, (u16)(index + 1));
}

} // namespace

void vga_scroll_line(void)
{
    vga_geometry g;
    if (vga_geometry_usable(&g))
        vga_scroll(g);
}

void console_write(const char *s)
{
    if (early_serial_base != 0) {
        for (const char *p = s; *p; p++) {
            // A terminal needs the carriage return to go back to the first column; the VGA path
            // does that itself.
            if (*p == '\n')
                serial_write_char('\r');
            serial_write_char(*p);
        }
    }
    vga_write(s);
}

void console_write_number(u64 value, unsigned int base, int min_digits)
{
    char buf[80];
    int pos = sizeof(buf) - 1;
    int digits = 0;

    if (base < 2 || base > 36)
        return;
    // Leaves room for the NUL. The value alone needs at most 64 digits, in base 2.
    if (min_digits > pos)
        min_digits = pos;
    buf[pos] = '\0';
    for (;;) {
        unsigned int d = (unsigned int)(value % base);
        buf[--pos] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        digits++;
        // Both conditions must hold, so zero still prints one digit and short values are padded:
        // 255 in base 16 with min_digits 4 gives "00ff".
        if (value < base && digits >= min_digits)
            break;
        value /= base;
    }
    console_write(&buf[pos]);
}

void console_write_hex(u64 value) { console_write_number(value, 16, 16); }

void console_write_decimal(u64 value) { console_write_number(value, 10, 1); }
