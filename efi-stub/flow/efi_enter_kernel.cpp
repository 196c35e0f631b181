// The jump into the kernel proper: interrupts off, RSI = boot_params, no
// return address. Image only; host tests supply their own.
#include "efi-stub/efi_stub.h"

void efi_enter_kernel(u64 entry, boot_params *bp)
{
    asm volatile("cli\n\tjmp *%0" : : "r"(entry), "S"(bp) : "memory");
    __builtin_unreachable();
}
