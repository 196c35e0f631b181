// SEV guest support of the image: detection and start-up checks, the C-bit,
// the GHCB protocol (MSR protocol and the boot GHCB page) and SVSM calls.
//
// All state below lives in the image's initialised data, so that the 64-bit
// entry's self-copy carries it; only the boot GHCB page and its pointer are
// zero-initialised (the relocated copy clears them).
#pragma once

#include "arch/pt_regs.h"
#include "boot/bootparam.h"
#include "cc/cc_seams.h"          // sev_status_word
#include "cc/sev_paging_seams.h"  // encryption_mask
#include "confidential/decoder/insn.h"
#include "confidential/sev/sev_records.h"
#include "decompressor/paging/boot_page_tables.h"  // map_identity_range, map_page_decrypted
#include "lib/types.h"

// ---- results and request records ----
enum es_result {
    ES_OK = 0,
    ES_UNSUPPORTED = 1,
    ES_VMM_ERROR = 2,
    ES_DECODE_FAILED = 3,
    ES_EXCEPTION = 4,
    ES_RETRY = 5,
};

struct es_fault_info {
    u64 vector;
    u64 error_code;
    u64 cr2;
};

struct es_em_ctxt {
    pt_regs *regs;
    struct insn insn;
    es_fault_info fi;
};

struct cpuid_leaf {
    u32 fn;
    u32 subfn;
    u32 eax;
    u32 ebx;
    u32 ecx;
    u32 edx;
};

struct svsm_call {
    svsm_ca *caa;
    u64 rax, rcx, rdx, r8, r9;
    u64 rax_out, rcx_out, rdx_out, r8_out, r9_out;
};

// ---- state left by start-up (initialised data) ----
extern u64 cbit_check_value;
extern u16 ghcb_version;
extern u8 guest_vmpl;
extern svsm_ca *svsm_calling_area;
extern u64 svsm_calling_area_pa;
extern snp_cpuid_table cpuid_table_copy;
extern u32 cpuid_std_range_max, cpuid_hyp_range_max, cpuid_ext_range_max;

// ---- the boot GHCB (zero-initialised) ----
extern "C" ghcb boot_ghcb_area;
extern ghcb *boot_ghcb_ptr;

// ---- start-up ----
extern "C" void sev_detect_and_enable(boot_params *bp);
u64 sev_read_status(void);
u64 sev_verify_cbit(u64 top_table);
// The CPUID test for SEV: highest extended leaf at least 0x8000001f and
// leaf 0x8000001f reporting SEV.
bool sev_cpuid_reports_sev(void);
// RMPADJUST on the boot GHCB page succeeds only at VMPL0.
bool snp_runs_at_vmpl0(void);

// C-bit positions the image accepts: above the 32-bit half that the 32-bit
// head shifts into, and inside the 52-bit physical address.
#define SEV_CBIT_MIN 32u
#define SEV_CBIT_MAX 51u

// An SVSM call is repeated at most this many times in a row while the SVSM
// asks for a retry without making progress; then it counts as refused.
#define SVSM_CALL_ATTEMPTS 64u

// The stack pointer of the stop after a failed C-bit check.
#define SEV_CBIT_STOP_STACK 0xfffffffffffff000ull

// ---- GHCB protocol ----
BOOT_NORETURN void sev_es_terminate(u32 set, u32 reason);
// One MSR-protocol exchange: writes request, VMGEXIT, returns the reply.
u64 ghcb_msr_exchange(u64 request);
bool sev_es_setup_boot_ghcb(void);
es_result sev_es_ghcb_hv_call(ghcb *g, es_em_ctxt *ctxt, u64 exit_code, u64 exit_info_1, u64 exit_info_2);
int svsm_perform_call_protocol(svsm_call *call);
// The same for the core validation call on a list in the calling area: an
// attempt that moves the list's cur_index on (an SVSM working through a long
// list piece by piece) is progress, after which retries may go on.
int svsm_perform_validation_call(svsm_call *call, const svsm_pvalidate_call *list);
void pvalidate_4k_page(u64 vaddr, u64 paddr, bool validate);
int __sev_cpuid_hv_msr(cpuid_leaf *leaf);
// True for the leaves whose answer depends on the subleaf.
bool cpuid_leaf_is_indexed(u32 fn);
void sev_cpuid_from_hypervisor(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf);

// The formatted fatal stop (EFI stub console).
BOOT_NORETURN void boot_fatal_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Messages.
#define SEV_MSG_BLOB_NOT_CPUID "SEV-SNP support indicated by CC blob, but not CPUID."
#define SEV_MSG_BLOB_NOT_STATUS "SEV-SNP supported indicated by CC blob, but not SEV status MSR."
#define SEV_MSG_HV_EXCEPTION "SNP: Hypervisor requested exception\n"
