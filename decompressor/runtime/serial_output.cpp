// Character output on the early serial console (8250 UART).
#include "decompressor/runtime/early_console.h"

#include "arch/primitives.h"
#include "decompressor/runtime/port_io.h"

int early_serial_base;

void serial_write_char(int c)
{
    u16 base = (u16)early_serial_base;
    for (unsigned int polls = 1;; polls++) {
        if (port_io_hooks.read_byte((u16)(base + UART_REG_LSR)) & UART_LSR_THRE)
            break;
        if (polls >= SERIAL_POLL_LIMIT)
            break;
        prim_pause();
    }
    port_io_hooks.write_byte((u8)c, (u16)(base + UART_REG_DATA));
}
