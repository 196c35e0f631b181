// The port-I/O table and the plain I/O routines that fill it by default.
#include "decompressor/runtime/port_io.h"

#include "arch/primitives.h"

port_io_table port_io_hooks;

u8 port_inb(u16 port) { return prim_inb(port); }

void port_outb(u8 value, u16 port) { prim_outb(value, port); }

void port_outw(u16 value, u16 port) { prim_outw(value, port); }

void port_io_use_defaults(void)
{
    port_io_hooks.read_byte = port_inb;
    port_io_hooks.write_byte = port_outb;
    port_io_hooks.write_word = port_outw;
}
