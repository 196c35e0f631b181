// Character and string output of the setup program, and tty_printf.
#include "setup/tty.h"

#include "decompressor/runtime/early_console.h"
#include "setup/bios_call.h"

namespace {
// tty_printf formats here: the setup program's stack is only 1 KiB.
char printf_buffer[TTY_PRINTF_BUFFER];
}  // namespace

void tty_putc(int c)
{
    if (c == '\n')
        tty_putc('\r');

    bios_regs r;
    bios_regs_init(&r);
    r.bx = 0x0007;
    r.cx = 0x0001;
    r.ah = 0x0e;
    r.al = (u8)c;
    bios_int_call(0x10, &r, nullptr);

    if (early_serial_base != 0)
        serial_write_char(c);
}

void tty_puts(const char *s)
{
    while (*s)
        tty_putc(*s++);
}

int tty_printf(const char *fmt, ...)
{
    __builtin_va_list args;
    __builtin_va_start(args, fmt);
    int n = vsprintf_bounded(printf_buffer, sizeof(printf_buffer), fmt, args);
    __builtin_va_end(args);
    tty_puts(printf_buffer);
    return n;
}
