// Stand-ins for the NMI counter and the interrupt-table teardown, weak so
// that the boot interrupt-table code's own definitions take their place
// wherever both are linked.
#include "decompressor/boot_idt_seams.h"

__attribute__((weak)) int early_nmi_count;

__attribute__((weak)) void teardown_exception_handling(void) {}
