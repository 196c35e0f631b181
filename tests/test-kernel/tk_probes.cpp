// Deltas from the relocation probes.
#include "tests/test-kernel/tk_probes.h"
#include "tests/test-kernel/tk_layout.h"

void tk_probe_deltas(const tk_probe_fields *f, const tk_probe_links *l, s64 out[TK_PROBE_KINDS])
{
    out[0] = (s64)(f->abs64_a - l->target_a);
    out[1] = (s64)(f->abs64_b - l->target_b);
    out[2] = (s32)(f->abs32 - (u32)(l->target_32 - TK_MAP_BASE));
    out[3] = (s32)(f->abs32s - (u32)l->target_32s);
    // Link-time value: fixed point - field address; it shrinks by delta.
    u32 link_value = (u32)(TK_FIXED_POINT - l->inv32_field);
    out[4] = (s32)(link_value - f->inv32);
}
