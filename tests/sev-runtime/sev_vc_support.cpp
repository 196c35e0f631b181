#include "sev_vc_support.h"

#include <cstring>

#include "confidential/decoder/inat.h"
#include "decompressor/runtime/cpu_features.h"

alignas(4096) ghcb SevVcTest::host_ghcb;

namespace {
teardown_calls g_td;
}

teardown_calls &the_teardown_calls() { return g_td; }

int map_page_encrypted(u64 address)
{
    // The GHCB pointer is sampled during the call, which lets a test check the teardown's order.
    g_td.calls.push_back({true, address, boot_ghcb_ptr == nullptr});
    return g_td.encrypt_result;
}

int map_page_not_present(u64 address)
{
    g_td.calls.push_back({false, address, boot_ghcb_ptr == nullptr});
    return g_td.unmap_result;
}

void load_cpuid_table(std::initializer_list<cpuid_row> rows)
{
    // Emptying the table restarts count at 0, so rows replace earlier ones.
    cpuid_table_copy = {};
    for (const cpuid_row &r : rows) {
        snp_cpuid_fn &fn = cpuid_table_copy.fn[cpuid_table_copy.count++];
        fn.eax_in = r.fn;
        fn.ecx_in = r.sub;
        fn.xcr0_in = r.xcr0_in;
        fn.xss_in = r.xss_in;
        fn.eax = r.eax;
        fn.ebx = r.ebx;
        fn.ecx = r.ecx;
        fn.edx = r.edx;
    }
}

void SevVcTest::SetUp()
{
    reset_sev_guest();
    g_td = teardown_calls{};
    features_collected = 0;
    inat_tables_init();
    sev_status_word = SEV_STATUS_SEV | SEV_STATUS_ES_BIT;
    ghcb_version = 2;
    std::memset(&host_ghcb, 0, sizeof(host_ghcb));
}

void SevVcTest::use_host_ghcb() { boot_ghcb_ptr = &host_ghcb; }

code_bytes::code_bytes(std::initializer_list<uint8_t> b)
{
    // NOPs fill the buffer first; at most 32 bytes may be given.
    std::memset(bytes, 0x90, sizeof(bytes));
    std::memcpy(bytes, b.begin(), b.size());
}
