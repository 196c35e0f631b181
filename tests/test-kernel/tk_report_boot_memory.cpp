// The page-table root the kernel was entered with.
#include "tests/test-kernel/tk_report_boot_memory.h"

#include "arch/primitives.h"
#include "tests/test-kernel/tk_out.h"

#define TK_CR3_ADDRESS_MASK 0x000ffffffffff000ull

void tk_report_boot_memory(void)
{
    tk_key("cr3");
    tk_hex((u64)prim_read_cr3() & TK_CR3_ADDRESS_MASK);
    tk_end_line();
}
