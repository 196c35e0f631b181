// Physical addresses of ACPI and BIOS memory as pointers. The decompressor
// runs identity-mapped; host tests place the simulated machine's first MiB
// (BIOS data area, EBDA, BIOS ROM area) in ordinary host memory instead.
#pragma once

#include "decompressor/placement/acpi.h"
#include "lib/types.h"

#define ACPI_LOW_MEMORY_END 0x110000ull

static inline const void *acpi_phys(u64 pa)
{
#ifdef BOOT_HOST
    if (pa < ACPI_LOW_MEMORY_END && host_low_memory)
        return host_low_memory + pa;
#endif
    // The compiler must not treat a fixed low address as an object it knows.
    uptr p = (uptr)pa;
    asm("" : "+r"(p));
    return (const void *)p;
}
