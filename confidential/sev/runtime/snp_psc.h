// SNP page-state changes: the one-page request of the MSR protocol and the
// descriptor of up to 64 entries that travels in the GHCB's shared buffer,
// with the validation that follows a change to private.
#pragma once

#include "confidential/sev/runtime/sev_runtime.h"

// MSR protocol request (code 0x014): page frame number in bits 51:12, the
// operation in bits 55:52. Reply (code 0x015): error in bits 63:32.
#define SNP_PSC_MSR_GFN_MASK 0x000ffffffffff000ull
#define SNP_PSC_MSR_OP_SHIFT 52

#define SNP_PAGE_STATE_PRIVATE 1ull
#define SNP_PAGE_STATE_SHARED 2ull

struct psc_hdr {
    u16 cur_entry;  // first entry still to be processed
    u16 end_entry;  // index of the last entry
    u32 reserved;
} BOOT_PACKED;

#define SNP_PSC_ENTRIES 64u

// Entries: bits 11:0 cur_page, 51:12 gfn, 55:52 operation, 56 pagesize.
struct snp_psc_desc {
    psc_hdr hdr;
    u64 entries[SNP_PSC_ENTRIES];
} BOOT_PACKED;
static_assert(sizeof(psc_hdr) == 8, "psc_hdr size");
static_assert(sizeof(snp_psc_desc) == 520, "snp_psc_desc size");

#define PSC_ENTRY_CUR_PAGE_MASK 0xfffull
#define PSC_ENTRY_CUR_PAGE_BITS 12
#define PSC_ENTRY_GFN_MASK 0x000ffffffffff000ull
#define PSC_ENTRY_OP_SHIFT 52
#define PSC_ENTRY_2M (1ull << 56)

static inline u64 psc_entry_address(u64 e) { return e & PSC_ENTRY_GFN_MASK; }
static inline bool psc_entry_is_2m(u64 e) { return (e & PSC_ENTRY_2M) != 0; }
static inline u64 psc_entry_op(u64 e) { return (e >> PSC_ENTRY_OP_SHIFT) & 0xf; }

#define SNP_PAGE_2M 0x200000ull
#define SNP_PAGES_PER_2M 512u

// PVALIDATE's return code when the page size does not match the RMP entry,
// and the SVSM's answer for the same.
#define PVALIDATE_FAIL_SIZEMISMATCH 6u
#define SVSM_ERR_PVALIDATE_SIZE_MISMATCH 0x80001006ull

// Has the hypervisor process the whole descriptor through the GHCB.
void snp_psc_through_ghcb(ghcb *g, const snp_psc_desc *desc);
// Validates entries 0 to end_entry of the descriptor: by PVALIDATE at
// VMPL0, through the SVSM otherwise.
void snp_validate_batch(const snp_psc_desc *desc);

BOOT_NORETURN void snp_psc_fail(void);
BOOT_NORETURN void snp_validate_fail(void);
