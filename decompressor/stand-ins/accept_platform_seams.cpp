// Stand-ins of the platforms' own memory acceptance, which the dispatch of
// confidential/accept_platform.cpp calls: the TDX accept walk (replaced by
// the TDX guest calls) and the SEV-SNP state check and page validation
// (replaced by SNP's page-state code). Until then a TDX guest's acceptance
// fails and no guest counts as SNP, so every acceptance ends in the
// dispatch's fatal stop. All weak.
#include "confidential/unaccepted_memory.h"
#include "decompressor/runtime/early_console.h"

__attribute__((weak)) bool tdx_accept_memory(u64, u64) { return false; }

__attribute__((weak)) bool snp_is_active(void) { return false; }

__attribute__((weak)) void snp_accept_memory(u64, u64) { boot_fatal(UNACCEPTED_MSG_UNKNOWN_PLATFORM); }
