// Facts about the paging-depth switch that the kernel sees: the checksum of
// a stretch of conventional memory that the test loader fills with a
// pattern (the boot-protocol switch borrows and must restore part of it),
// and whether the data selectors in use lie inside the descriptor table.
#pragma once

#include "lib/types.h"

#define TK_LOWMEM_BASE 0x90000
#define TK_LOWMEM_SIZE 0xf000

struct tk_paging_facts {
    u32 lowmem_crc;  // CRC-32 of [TK_LOWMEM_BASE, + TK_LOWMEM_SIZE)
    u16 gdt_limit;
    u16 ds, es, ss;
};

// Kernel only: reads the registers and the memory.
void tk_gather_paging_facts(tk_paging_facts *f);
// Prints the facts; returns what is wrong, or null.
const char *tk_report_paging_depth(const tk_paging_facts *f);
