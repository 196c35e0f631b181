// Stand-ins of the platforms' own memory acceptance, which the dispatch of
// confidential/unaccepted/accept_platform.cpp calls. In the image the real routines
// replace every one of them: the TDX accept walk (confidential/tdx/tdx_accept.cpp),
// the SEV-SNP state check and page validation (confidential/sev/runtime/snp_page_state.cpp,
// snp_accept_memory.cpp) and SNP's acceptance before SEV start-up
// (confidential/sev/early-accept/snp_accept_early.cpp). The weak forms here serve the host
// builds that link no confidential-guest support: a TDX guest's acceptance
// fails, no guest counts as SNP and none accepts early. All weak.
#include "cc/snp_accept_early.h"
#include "cc/unaccepted_memory.h"
#include "decompressor/runtime/early_console.h"

__attribute__((weak)) bool tdx_accept_memory(u64, u64) { return false; }

__attribute__((weak)) bool snp_is_active(void) { return false; }

__attribute__((weak)) void snp_accept_memory(u64, u64) { boot_fatal(UNACCEPTED_MSG_UNKNOWN_PLATFORM); }

__attribute__((weak)) u8 snp_early_acceptance = 0;

__attribute__((weak)) void snp_accept_memory_early(u64, u64) { boot_fatal(UNACCEPTED_MSG_UNKNOWN_PLATFORM); }
