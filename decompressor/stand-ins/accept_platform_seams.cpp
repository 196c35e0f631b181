// Stand-ins of the platforms' own memory acceptance, which the dispatch of
// confidential/accept_platform.cpp calls: the SEV-SNP state check and page
// validation (replaced by SNP's page-state code); until then no guest counts
// as SNP. The TDX accept walk and SNP's acceptance before SEV start-up come
// from confidential/ in the image; their weak forms here serve host tests
// that run without them (a TDX guest's acceptance fails, no guest accepts
// early). All weak.
#include "confidential/snp_accept_early.h"
#include "confidential/unaccepted_memory.h"
#include "decompressor/runtime/early_console.h"

__attribute__((weak)) bool tdx_accept_memory(u64, u64) { return false; }

__attribute__((weak)) bool snp_is_active(void) { return false; }

__attribute__((weak)) void snp_accept_memory(u64, u64) { boot_fatal(UNACCEPTED_MSG_UNKNOWN_PLATFORM); }

__attribute__((weak)) u8 snp_early_acceptance = 0;

__attribute__((weak)) void snp_accept_memory_early(u64, u64) { boot_fatal(UNACCEPTED_MSG_UNKNOWN_PLATFORM); }
