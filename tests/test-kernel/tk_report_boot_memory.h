// Report facts about the memory the image left the kernel running on.
#pragma once

// "TK cr3=<physical address of the top-level page table>": a boot test
// tells from it whose memory holds the tables the image handed over.
void tk_report_boot_memory(void);
