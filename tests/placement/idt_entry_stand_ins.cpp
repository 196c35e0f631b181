// The boot interrupt table's entry stubs are gate targets only; the driver
// tests link the table's code without them (and so without the handlers and
// page tables behind them). Never called. The machine has no SEV-ES, so
// there is no GHCB for the teardown to end.
#include "decompressor/interrupts/boot_idt.h"

#include "cc/sev_paging_seams.h"

void sev_es_unmap_boot_ghcb(void) {}

extern "C" void nmi_entry(void) {}
extern "C" void page_fault_entry(void) {}
extern "C" void vc_entry_no_ghcb(void) {}
extern "C" void vc_entry_with_ghcb(void) {}
extern "C" void boot_fault_entries(void) {}
