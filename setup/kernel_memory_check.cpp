// Refuses to go on when the last byte of the window the boot-protocol
// entries work in (from output, code32_start rounded up to kernel_alignment
// and never below 16 MiB, for init_size bytes) is not RAM of the memory
// table, or when the loader put the initrd in that window. The 32-bit entry
// builds its page tables at the top of the window and the 64-bit entry
// copies the image there, before any console exists; only here can the
// machine still say why it stops, and before anything of the loader's has
// been overwritten.
//
// The setup program has only a few bytes left below its .compat boundary,
// so it asks no more than that: holes lower in the window are left to the
// extraction driver's full test of the destination
// (decompressor/extract/destination_memory.cpp).
#include "setup/bios_probes.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"
#include "setup/tty.h"

namespace {

[[noreturn]] __attribute__((noinline)) void refuse(const char *why)
{
    tty_puts(why);
    realmode_halt();
}

} // namespace

void kernel_memory_check(void)
{
    const setup_header &h = boot_params.hdr;
    u32 mask = h.kernel_alignment - 1;
    u32 output = (h.code32_start + mask) & ~mask;
    if (output < KERNEL_OUTPUT_FLOOR)
        output = KERNEL_OUTPUT_FLOOR;
    u32 last = output + h.init_size - 1;
    if (h.ramdisk_size && h.ramdisk_image <= last && output < h.ramdisk_image + h.ramdisk_size)
        refuse(KERNEL_INITRD_MSG);

    // Without a memory table there is nothing to judge by. The records are
    // read as words: address, size (low half first), type; RAM that starts
    // above 4 GiB cannot hold the window's last byte, whose low half alone
    // is compared.
    u32 n = boot_params.e820_entries;
    if (!n)
        return;
    for (const u32 *e = (const u32 *)boot_params.e820_table; n; n--, e += 5)
        if (e[4] == E820_TYPE_RAM && e[0] <= last && (e[3] || last - e[0] < e[2]))
            return;
    refuse(KERNEL_MEMORY_MSG);
}
