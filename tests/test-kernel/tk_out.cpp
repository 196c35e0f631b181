// COM1 (8250 at 0x3f8), polled, 115200 8N1.
#include "arch/primitives.h"
#include "tests/test-kernel/tk_layout.h"
#include "tests/test-kernel/tk_out.h"

void tk_serial_init(void)
{
    prim_outb(0x00, TK_COM1 + 1);  // no interrupts
    // While this bit is set, offsets 0 and 1 address the baud divisor, so the next two writes
    // store divisor 1. Writing 0x03 afterwards clears it, and offset 0 is the transmit register
    // again.
    prim_outb(0x80, TK_COM1 + 3);  // divisor latch
    prim_outb(0x01, TK_COM1 + 0);  // 115200
    prim_outb(0x00, TK_COM1 + 1);
    prim_outb(0x03, TK_COM1 + 3);  // 8N1
    prim_outb(0x07, TK_COM1 + 2);  // FIFO on and cleared
}

void tk_putc(char c)
{
    // The wait for the transmitter-empty bit is bounded: after 65536 polls the byte is written
    // anyway, so a silent port cannot hang the kernel.
    for (unsigned i = 0; i < 0x10000; i++) {
        if (prim_inb(TK_COM1 + 5) & 0x20)
            break;
        prim_pause();
    }
    prim_outb((u8)c, TK_COM1);
}

void tk_puts(const char *s)
{
    for (; *s; s++) {
        if (*s == '\n')
            tk_putc('\r');
        tk_putc(*s);
    }
}

void tk_hex(u64 v)
{
    char buf[19];
    int n = 0;
    // Digits are collected lowest first and printed backwards; do-while gives zero its one digit,
    // "0x0".
    do {
        unsigned d = (unsigned)(v & 0xf);
        buf[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        v >>= 4;
    } while (v);
    tk_puts("0x");
    while (n > 0)
        tk_putc(buf[--n]);
}

void tk_hex_list(const u64 *values, int n)
{
    for (int i = 0; i < n; i++) {
        if (i)
            tk_putc(',');
        tk_hex(values[i]);
    }
}

void tk_key(const char *key)
{
    tk_puts("TK ");
    tk_puts(key);
    tk_putc('=');
}

void tk_end_line(void)
{
    tk_puts("\n");
}
