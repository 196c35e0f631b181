// What image code may do: a table of function pointers filled at run time
// (including routines defined in another object), zero-initialised state,
// constant data, and structure copies the compiler turns into memcpy calls.
#include "decompressor/runtime/port_io.h"
#include "decompressor/runtime/string_routines.h"
#include "lib/types.h"

struct ops {
    u8 (*read)(u16);
    void (*write)(u8, u16);
};

static ops table;
static const char banner[] = "clean";

struct big {
    u8 bytes[256];
};

extern "C" void fill_table(void)
{
    table.read = port_inb;
    table.write = port_outb;
}

extern "C" void copy_big(big *dest, const big *src) { *dest = *src; }

extern "C" usize banner_length(void) { return strlen(banner); }

extern "C" u8 read_through_table(u16 port) { return table.read(port); }
