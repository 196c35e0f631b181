// The page-fault handler of the decompressor: an absent address gets the
// 2 MiB block around it mapped on first touch; any other fault is reported
// and stops the boot.
#include "arch/primitives.h"
#include "decompressor/paging/boot_page_tables.h"
#include "decompressor/runtime/early_console.h"
#include "cc/sev_paging_seams.h"

// Error-code bits that no mapping can cure: present (protection
// violation), user mode, reserved bit set.
#define PF_REFUSED_BITS 0xdUL

void report_boot_page_fault(const char *message, unsigned long error_code, u64 address, u64 ip)
{
    console_write(message);
    console_write("\nError Code: ");
    console_write_hex(error_code);
    console_write("\nCR2: 0x");
    console_write_hex(address);
    console_write("\nRIP relative to _head: 0x");
    console_write_hex(ip - (u64)(uptr)_head);
    console_write("\n");
    boot_fatal("Stopping.\n");
}

extern "C" void boot_page_fault_handler(pt_regs *regs, unsigned long error_code)
{
    u64 address = prim_read_cr2();
    bool ghcb = sev_es_is_ghcb_page(address);
    u64 block = address & ~(PMD_SIZE - 1);

    if (error_code & PF_REFUSED_BITS)
        report_boot_page_fault("Unexpected page-fault:", error_code, block, regs->ip);
    if (ghcb)
        report_boot_page_fault("Page-fault on GHCB page:", error_code, block, regs->ip);

    // Only absent entries are filled, so no TLB flush is needed.
    if (kernel_ident_mapping_init(&boot_mapping_info, boot_top_table, block, block + PMD_SIZE))
        boot_fatal(BOOT_MSG_IDENT_MAP_FAILED);
}
