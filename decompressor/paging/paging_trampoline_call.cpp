// What both roads do with the trampoline template: test for 5-level paging,
// relocate a copy and call it.
#include "arch/primitives.h"
#include "decompressor/paging/paging_switch.h"

bool cpu_has_la57(void)
{
    cpuid_regs r;
    prim_cpuid(0, 0, &r);
    if (r.eax < 7)
        return false;
    prim_cpuid(7, 0, &r);
    return (r.ecx >> 16) & 1;
}

void paging_trampoline_relocate(u8 *copy, u64 address)
{
    u8 *field = copy + paging_trampoline_jump_fixup;
    u32 value;
    __builtin_memcpy(&value, field, 4);
    value += (u32)address;
    __builtin_memcpy(field, &value, 4);
}

void paging_trampoline_call(const void *code, u64 root)
{
    unsigned long cr4 = prim_read_cr4();
    if (cr4 & CR4_PCIDE)
        prim_write_cr4(cr4 & ~CR4_PCIDE);
    prim_call_paging_trampoline(code, root);
    if (cr4 & CR4_PCIDE)
        prim_write_cr4(prim_read_cr4() | CR4_PCIDE);
}
