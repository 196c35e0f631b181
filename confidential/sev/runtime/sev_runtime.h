// SEV-ES and SNP at run time: CPUID answered from the SNP CPUID table, the
// #VC handlers, SNP page-state changes and memory acceptance, the SNP
// feature test and the end of the boot GHCB.
#pragma once

#include "cc/unaccepted_memory.h"
#include "confidential/sev/sev.h"
#include "lib/types.h"

// ---- SNP CPUID table ----
// Answers leaf->fn / leaf->subfn from cpuid_table_copy: 0 with the four
// results filled, -95 without a table, -22 when leaf 0xd's XSAVE size cannot
// be worked out. g and ctxt are handed to sev_cpuid_from_hypervisor for the
// values that the table cannot hold (null: MSR protocol).
int snp_cpuid(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf);
// The XSAVE area size that leaf 0xd subleaf 0 or 1 reports in EBX, from
// the table's component entries; false when it cannot be worked out.
bool snp_cpuid_xsave_size(u32 subfn, u32 eax, u32 *size);

#define CR4_PKE (1ul << 22)
#define CR4_OSXSAVE_BIT (1ul << 18)
#define MSR_IA32_XSS 0xda0u

// ---- SNP page state and memory acceptance ----
// snp_is_active and snp_accept_memory (make [start, end) private and
// validated; stops the machine on failure) are the SNP side of the platform
// dispatch of unaccepted_memory.h.

// ---- SNP features ----
// The status bits that neither the image nor the kernel proper supports:
// everything but SEV, SEV-ES, SNP and bits 7, 8, 9, 14, 17.
#define SNP_UNSUPPORTED_STATUS_MASK 0xfffffffffffdbc78ull
u64 snp_unsupported_status_bits(u64 status);
// Termination request with a feature mask: reason set 0, reason 2.
#define GHCB_TERMINATE_FEATURES_INFO 0x20ull

#define SEV_MSG_NO_RDRAND "RDRAND instruction not supported - no trusted source of randomness available\n"
#define SEV_MSG_GHCB_ENCRYPT "Can't map GHCB page encrypted"
#define SEV_MSG_GHCB_UNMAP "Can't unmap GHCB page"
