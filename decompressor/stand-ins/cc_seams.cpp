// Plain-machine behaviour of the confidential-guest calls that the
// extraction driver makes: no SEV, no TDX. All weak:
// the definitions of confidential-guest support take their place wherever
// both are linked.
#include "cc/cc_seams.h"

// Initialised data: the 64-bit entry sets it before the self-copy, which
// must carry it. The image takes the definition of confidential/sev/startup/sev_state.cpp;
// this one serves the host tests of the extraction driver and the interrupt
// tables, which run without SEV support.
__attribute__((weak, section(".data"))) u64 sev_status_word = 0;
// No C-bit (confidential/sev/startup/sev_state.cpp in the image); the host
// tests of the paging switch set it to model an SEV guest's loader.
__attribute__((weak, section(".data"))) u64 encryption_mask = 0;

// The image takes confidential/tdx/tdx_detect.cpp; this one serves the host
// tests of the extraction driver, which run without TDX.
__attribute__((weak)) void tdx_detect_guest(void) {}
