// Shared pieces of the run-time SEV tests: a guest with SEV-ES or SNP whose
// boot GHCB is a host page, CPUID table rows, instruction bytes in host
// memory for the #VC handlers, and the page-table calls of the teardown.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "confidential/sev/runtime/sev_runtime.h"
#include "sev-startup/sev_test_support.h"

// One CPUID table entry.
struct cpuid_row {
    uint32_t fn, sub;
    uint32_t eax, ebx, ecx, edx;
    uint64_t xcr0_in = 0, xss_in = 0;
};
void load_cpuid_table(std::initializer_list<cpuid_row> rows);

// The page-table calls that the GHCB teardown makes, with boot_ghcb_ptr as
// it was at each.
struct teardown_calls {
    struct call {
        bool encrypt;  // map_page_encrypted, else map_page_not_present
        uint64_t address;
        bool ghcb_ptr_null;
    };
    std::vector<call> calls;
    int encrypt_result = 0, unmap_result = 0;
};
teardown_calls &the_teardown_calls();

// A guest with SEV-ES (or SNP) after start-up: protocol version 2, the
// decoder's tables filled, the boot GHCB a zeroed host page.
class SevVcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void use_host_ghcb();
    alignas(4096) static ghcb host_ghcb;
};

// Instruction bytes in host memory, followed by NOPs.
struct code_bytes {
    alignas(16) uint8_t bytes[32];
    explicit code_bytes(std::initializer_list<uint8_t> b);
    uint64_t ip() const { return (uint64_t)(uintptr_t)bytes; }
};
