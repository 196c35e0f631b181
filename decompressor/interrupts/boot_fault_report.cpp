// The report of an exception that the boot interrupt table has no handler
// for (anything but NMI, page fault and #VC): written piece by piece like
// the page-fault report, then the fatal stop. A bad address read from
// firmware tables or a broken loader ends here instead of in a reset.
#include "decompressor/interrupts/boot_idt.h"
#include "decompressor/paging/boot_page_tables.h"
#include "decompressor/runtime/early_console.h"

extern "C" void boot_unexpected_exception(pt_regs *regs, unsigned long error_code, unsigned long vector)
{
    console_write("Unexpected exception:\nVector: ");
    console_write_hex(vector);
    console_write("\nError Code: ");
    console_write_hex(error_code);
    console_write("\nRIP relative to _head: 0x");
    console_write_hex(regs->ip - (u64)(uptr)_head);
    console_write("\n");
    boot_fatal("Stopping.\n");
}
