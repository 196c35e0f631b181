// What the extraction driver needs from the boot interrupt tables: the NMI
// counter and the teardown before the kernel proper runs. Plain defaults in
// boot_idt_seams.cpp until the interrupt-table code provides them.
#pragma once

#include "lib/types.h"

extern int early_nmi_count;
// Removes the boot GHCB mapping under SEV-ES and loads an empty IDT.
void teardown_exception_handling(void);
