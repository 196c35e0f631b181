// Early console of the decompressor: an 8250-compatible serial port and the
// VGA text screen, number printing, warn and the fatal stop.
//
// State (zero-initialised; filled by the extraction driver and by the serial
// set-up):
//   early_serial_base  serial I/O base; 0 = no serial output
//   vga_text_memory    base of text memory (0xb0000 or 0xb8000)
//   vga_crtc_port      CRTC index port (0x3b4 or 0x3d4), data = port + 1
//   vga_columns, vga_lines  text geometry; either 0 = no VGA output
// The cursor is screen_info.orig_x / orig_y of active_boot_params, read at
// the start and written back at the end of every console_write, followed by
// the hardware cursor (CRTC registers 14 and 15). With no VGA output (or no
// active_boot_params) the VGA step, cursor included, is skipped entirely, so
// an unconfigured console touches no port even with empty port_io_hooks.
//
// The text window is 32 KiB (VGA_TEXT_WINDOW_CELLS two-byte cells): the
// geometry is clamped so that lines x columns never exceeds it (lines are cut
// down), and a cursor outside the clamped screen is brought back onto its
// last column / line, so that no write lands past the window whatever
// screen_info holds.
//
// Every port access goes through port_io_hooks (decompressor/runtime/port_io.h).
#pragma once

#include "lib/types.h"

#define SERIAL_POLL_LIMIT 0xffff

// 8250 UART registers by offset from the I/O base.
constexpr u16 UART_REG_DATA = 0;  // transmit holding / divisor latch low
constexpr u16 UART_REG_IER = 1;   // interrupt enable / divisor latch high
constexpr u16 UART_REG_FCR = 2;   // FIFO control
constexpr u16 UART_REG_LCR = 3;   // line control; bit 7 = divisor latch access
constexpr u16 UART_REG_MCR = 4;   // modem control
constexpr u16 UART_REG_LSR = 5;   // line status
constexpr u8 UART_LCR_DLAB = 0x80;
constexpr u8 UART_LSR_THRE = 0x20; // transmit holding register empty

#define VGA_TEXT_WINDOW_BYTES 0x8000
#define VGA_TEXT_WINDOW_CELLS (VGA_TEXT_WINDOW_BYTES / 2)

extern int early_serial_base;
extern u8 *vga_text_memory;
extern int vga_crtc_port;
extern int vga_columns;
extern int vga_lines;

// One byte to the serial port: at most SERIAL_POLL_LIMIT polls of the line
// status register (PAUSE between polls), then the byte is written anyway.
void serial_write_char(int c);
// Moves the screen up by one line and blanks the last line's characters.
void vga_scroll_line(void);

void console_write(const char *s);
void console_write_number(u64 value, unsigned int base, int min_digits);
void console_write_hex(u64 value);
void console_write_decimal(u64 value);

// "\n\n", message, "\n\n".
void warn(const char *message);
// warn(message), " -- System halted", then HLT for ever.
BOOT_NORETURN void boot_fatal(const char *message);
