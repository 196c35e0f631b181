// Detection of a TDX guest by its CPUID vendor leaf; in one, every port
// access of the decompressor goes through the TDX module from then on.
#include "confidential/tdx/tdx.h"
#include "decompressor/runtime/cpu_features.h"
#include "decompressor/runtime/port_io.h"

void tdx_detect_guest(void)
{
    u32 eax, ebx, ecx, edx;
    cpuid_query(TDX_CPUID_LEAF, 0, &eax, &ebx, &ecx, &edx);
    if (ebx != TDX_IDENT_EBX || edx != TDX_IDENT_EDX || ecx != TDX_IDENT_ECX)
        return;
    port_io_hooks.read_byte = tdx_port_inb;
    port_io_hooks.write_byte = tdx_port_outb;
    port_io_hooks.write_word = tdx_port_outw;
}
