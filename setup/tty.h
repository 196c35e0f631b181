// Console output of the real-mode setup program: BIOS teletype and, when the
// early serial console is set up, the UART; the formatter behind tty_printf.
#pragma once

#include "lib/libc_names.h"
#include "lib/types.h"

// Size of tty_printf's static buffer; longer output is cut to size - 1.
constexpr u32 TTY_PRINTF_BUFFER = 1024;

void tty_putc(int c);
void tty_puts(const char *s);
int tty_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Formatting flags.
constexpr int FMT_ZEROPAD = 0x01;
constexpr int FMT_SIGN = 0x02;
constexpr int FMT_PLUS = 0x04;
constexpr int FMT_SPACE = 0x08;
constexpr int FMT_LEFT = 0x10;
constexpr int FMT_SMALL = 0x20;
constexpr int FMT_SPECIAL = 0x40;

// Formats into buf with at most size - 1 characters kept and a NUL after
// them (nothing is written when size is 0); returns the count kept.
int vsprintf_bounded(char *buf, u32 size, const char *fmt, __builtin_va_list args);

extern "C" {
int BOOT_LIBC_NAME(vsprintf)(char *buf, const char *fmt, __builtin_va_list args);
int BOOT_LIBC_NAME(sprintf)(char *buf, const char *fmt, ...);
}
char *format_number(char *str, long num, int base, int size, int precision, int flags);
