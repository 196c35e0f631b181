// The kernel's side of the paging-depth facts: segment registers, the
// descriptor table's limit and the low-memory checksum.
#include "tests/test-kernel/tk_crc32.h"
#include "tests/test-kernel/tk_report_paging_depth.h"

void tk_gather_paging_facts(tk_paging_facts *f)
{
    struct __attribute__((packed)) {
        u16 limit;
        u64 base;
    } gdtr;
    asm volatile("sgdt %0" : "=m"(gdtr));
    f->gdt_limit = gdtr.limit;
    asm volatile("movw %%ds, %0" : "=r"(f->ds));
    asm volatile("movw %%es, %0" : "=r"(f->es));
    asm volatile("movw %%ss, %0" : "=r"(f->ss));
    uptr base = TK_LOWMEM_BASE;
    asm("" : "+r"(base));
    f->lowmem_crc = tk_crc32((const u8 *)base, TK_LOWMEM_SIZE);
}
