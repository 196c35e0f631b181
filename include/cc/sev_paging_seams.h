// What the page tables and the interrupt tables take from confidential-guest
// support (confidential/). On a machine without SEV each is a no-op: no
// C-bit, no GHCB page, no page-state changes, no SNP features.
#pragma once

#include "arch/pt_regs.h"
#include "cc/cc_seams.h" // sev_status_word
#include "lib/types.h"

// The SEV encryption bit of page-table entries; 0 on other machines.
extern u64 encryption_mask;

// Maps the SNP blob and its CPUID page and checks the C-bit through the new
// table; returns the table.
u64 sev_map_cc_blob_and_verify(u64 top_table);
void snp_enforce_features(void);
bool sev_es_is_ghcb_page(u64 address);
void snp_make_page_shared(u64 paddr);
void snp_make_page_private(u64 paddr);
void sev_es_unmap_boot_ghcb(void);
// #VC handlers, called by vc_entry_no_ghcb / vc_entry_with_ghcb.
extern "C" void do_vc_no_ghcb(pt_regs *regs, unsigned long exit_code);
extern "C" void do_vc_with_ghcb(pt_regs *regs, unsigned long exit_code);
