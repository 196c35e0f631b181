// Warnings and the fatal stop of the decompressor.
#include "arch/primitives.h"
#include "decompressor/runtime/early_console.h"

void warn(const char *message)
{
    console_write("\n\n");
    console_write(message);
    console_write("\n\n");
}

void boot_fatal(const char *message)
{
    warn(message);
    console_write(" -- System halted");
    for (;;)
        prim_hlt();
}
