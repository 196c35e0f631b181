// Replaceable port I/O. Every port access of the early console, the serial
// set-up and the timer read goes through port_io_hooks, so that a TDX guest
// can route them through the TDX module. The table lives in the
// zero-initialised data: its slots are empty until the extraction driver
// (or, in the 16-bit setup program, realmode_main) fills them at run time
// with the plain routines below or their replacements.
#pragma once

#include "lib/types.h"

struct port_io_table {
    u8 (*read_byte)(u16 port);
    void (*write_byte)(u8 value, u16 port);
    void (*write_word)(u16 value, u16 port);
};

extern port_io_table port_io_hooks;

// The plain I/O instructions (through the processor primitive layer).
u8 port_inb(u16 port);
void port_outb(u8 value, u16 port);
void port_outw(u16 value, u16 port);

// Fills port_io_hooks with port_inb, port_outb and port_outw.
void port_io_use_defaults(void);
