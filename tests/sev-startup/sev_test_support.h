// A simulated SEV guest for the start-up and GHCB tests: a fake processor
// with the SEV leaves, the simulated hypervisor, firmware records in memory
// below 4 GiB (the blob, its CPUID table, the secrets page, the SVSM calling
// area, an EFI system table) and a trap for every way the code under test
// stops the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "confidential/sev/sev.h"
#include "confidential/sev/startup/cc_blob.h"
#include "fakes/fake_cpu.h"
#include "fakes/fake_hypervisor.h"

// How a run of the code under test ended.
struct guest_stop {
    bool halted = false;                // ended in a HLT loop
    fake_termination_request term{};    // the GHCB MSR's request at that HLT
    std::string console;                // early-console output
    std::vector<uint64_t> halt_stacks;  // prim_halt_on_stack calls
    std::string fatal_printf;           // boot_fatal_printf's message
};
guest_stop run_guest(const std::function<void()> &f);

// Firmware memory below 4 GiB (cc_blob_address holds 32 bits); 4 KiB aligned.
void *low_pages(size_t pages);

// The records of an SNP guest, filled with values that pass every check.
struct snp_records {
    cc_blob_sev_info *blob;
    snp_cpuid_table *cpuid;
    uint8_t *secrets;
    svsm_ca *caa;
};
snp_records make_snp_records();
void add_cpuid_entry(snp_cpuid_table *t, uint32_t leaf, uint32_t subleaf, uint32_t eax);

// The machine: CPUID reports SEV with C-bit 47, RDRAND works, the SEV status
// MSR holds status.
void machine_with_sev(uint64_t status, uint32_t cbit = 47);
// Under SNP the #VC handler answers CPUID from the copied table once it
// holds entries: models that.
void cpuid_from_copied_table();

// boot_params whose setup-data chain holds one type-7 node per address.
struct bp_fixture {
    boot_params *bp;
    void add_cc_node(uint32_t address);
    // An EL64 firmware record whose configuration table has the blob GUID.
    void add_efi_table(uint64_t blob);
};
bp_fixture make_boot_params();

// Resets the processor, hypervisor and every piece of SEV state.
void reset_sev_guest();

// Calls of the page-table routines that SEV start-up makes.
struct page_table_calls {
    std::vector<std::pair<uint64_t, uint64_t>> identity_ranges;
    std::vector<uint64_t> decrypted;
    int decrypt_result = 0;
};
page_table_calls &the_page_table_calls();
