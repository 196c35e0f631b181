#include "tests/test-kernel/tk_report_paging_depth.h"

#include "tests/test-kernel/tk_out.h"

// A null selector is always allowed in 64-bit mode; any other must name a
// slot that lies wholly inside the table.
static bool selector_fits(u16 selector, u16 limit)
{
    return (selector & ~3u) == 0 || (u32)(selector | 7) <= limit;
}

const char *tk_report_paging_depth(const tk_paging_facts *f)
{
    u64 lowmem[3] = {TK_LOWMEM_BASE, TK_LOWMEM_SIZE, f->lowmem_crc};
    tk_key("lowmem");
    tk_hex_list(lowmem, 3);
    tk_end_line();
    u64 segments[4] = {f->gdt_limit, f->ds, f->es, f->ss};
    tk_key("segments");
    tk_hex_list(segments, 4);
    tk_end_line();
    if (!selector_fits(f->ds, f->gdt_limit) || !selector_fits(f->es, f->gdt_limit) ||
        !selector_fits(f->ss, f->gdt_limit))
        return "a data selector lies beyond the descriptor table";
    return nullptr;
}
