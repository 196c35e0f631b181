// The relocation probes of the test kernel (probes.S) and the deltas they
// give: each probe field holds its link-time value plus (or, for the inverse
// probe, minus) the delta its relocation list was applied with.
#pragma once

#include "lib/types.h"

struct tk_probe_fields {
    u64 abs64_a;  // R_X86_64_64
    u64 abs64_b;  // R_X86_64_64
    u32 abs32;    // R_X86_64_32 (value = link address - TK_MAP_BASE)
    u32 abs32s;   // R_X86_64_32S
    u32 inv32;    // R_X86_64_PC32 to tk_fixed_point
    u32 pad;
};
static_assert(sizeof(tk_probe_fields) == 32, "probe table layout");

// Link-time (virtual) addresses of what one probe table names, worked out at
// run time from RIP-relative addresses and the kernel's own base.
struct tk_probe_links {
    u64 target_a;       // what abs64_a names
    u64 target_b;       // what abs64_b names
    u64 target_32;      // what abs32 names
    u64 target_32s;     // what abs32s names
    u64 inv32_field;    // link address of the inv32 field itself
};

#define TK_PROBE_KINDS 5

// Delta seen by each probe of one table: 64-bit ones in full, 32-bit ones
// sign-extended from their low 32 bits.
void tk_probe_deltas(const tk_probe_fields *f, const tk_probe_links *l,
                     s64 out[TK_PROBE_KINDS]);
