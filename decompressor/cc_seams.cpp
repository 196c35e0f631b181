// Plain-machine behaviour of the confidential-guest calls that the
// extraction driver makes: no SEV, no TDX, no unaccepted memory. The
// confidential-guest support replaces these definitions.
#include "decompressor/cc_seams.h"

// Initialised data: the 64-bit entry sets it before the self-copy, which
// must carry it.
__attribute__((section(".data"))) u64 sev_status_word = 0;

void tdx_detect_guest(void) {}

bool find_unaccepted_memory_table(void) { return false; }

void accept_memory(u64 start, u64 size)
{
    (void)start;
    (void)size;
}
