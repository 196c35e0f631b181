// Early serial console set-up from the "earlyprintk" and "console" options:
// programs an 8250-compatible UART and makes it the early console's serial
// port (early_serial_base). Every port access goes through port_io_hooks.
#pragma once

#include "lib/types.h"

constexpr int UART_BASE_BAUD = 115200;
constexpr int EARLY_SERIAL_DEFAULT_PORT = 0x3f8;
constexpr int EARLY_SERIAL_DEFAULT_BAUD = 9600;

// The UART registers: early_console.h.

extern const u16 ttys_port_table[2];

// 8N1, no interrupts, no FIFO, DTR and RTS, divisor 115200 / baud; then
// early_serial_base = port. baud must not be 0.
void serial_port_setup(int port, int baud);
// Reads "earlyprintk" and, when that names no port, "console"; programs the
// port they name.
void early_console_setup(void);
