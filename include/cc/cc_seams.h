// Calls from the extraction driver into confidential-guest support. The
// unaccepted-memory look-up and acceptance are in confidential/; the others
// keep their plain-machine behaviour (no SEV, no TDX) in
// decompressor/stand-ins/cc_seams.cpp until the confidential-guest code
// replaces them.
#pragma once

#include "lib/types.h"

// SEV status: bit 0 SEV, bit 1 SEV-ES, bit 2 SNP.
extern u64 sev_status_word;
#define SEV_STATUS_ES (1u << 1)

// In a TDX guest, routes port_io_hooks through the TDX module.
void tdx_detect_guest(void);
// True when the firmware left an unaccepted-memory table.
bool find_unaccepted_memory_table(void);
// Accepts every still-unaccepted unit meeting [start, start + size).
void accept_memory(u64 start, u64 size);
