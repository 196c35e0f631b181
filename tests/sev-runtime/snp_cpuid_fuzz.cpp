// snp_cpuid over arbitrary CPUID tables (as start-up leaves them: at most 64
// entries), requests, control registers, XCR0 and XSS. Checks what holds for
// every table: no table gives -95 and no results; entries past the count
// never change an answer; only leaves 0x1, 0xb and 0x8000001e reach the
// hypervisor; a result is 0 or -22, and -22 only for leaf 0xd subleaf 0/1.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "confidential/sev/runtime/sev_runtime.h"
#include "fakes/fake_cpu.h"
#include "fakes/fake_hypervisor.h"

// Never reached with a null GHCB; the CPUID post-processing links it.
es_result sev_es_ghcb_hv_call(ghcb *, es_em_ctxt *, u64, u64, u64) { abort(); }

namespace {

struct reader {
    const uint8_t *p;
    size_t n;
    template <typename T> T take()
    {
        T v{};
        size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

struct outcome {
    int rc;
    cpuid_leaf leaf;
    size_t exits;
    bool halted;
};

outcome run(const cpuid_leaf &request)
{
    the_fake_hypervisor().exits.clear();
    outcome o{0, request, 0, false};
    halt_trap &trap = the_halt_trap();
    if (setjmp(trap.env) == 0) {
        trap.armed = true;
        o.rc = snp_cpuid(nullptr, nullptr, &o.leaf);
        trap.armed = false;
    } else {
        o.halted = true;
    }
    o.exits = the_fake_hypervisor().exits.size();
    return o;
}

// A small set of leaves so that tables and requests meet often.
uint32_t pick_leaf(uint8_t k)
{
    static const uint32_t leaves[] = {0x0, 0x1, 0x4, 0x7, 0xb, 0xd, 0x5, 0x40000000, 0x40000001,
                                      0x80000000, 0x80000008, 0x8000001e, 0x8000001f, 0x20000000};
    return leaves[k % (sizeof(leaves) / sizeof(leaves[0]))];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader r{data, size};
    fake_hypervisor_reset();
    fake_cpu &cpu = the_fake_cpu();
    cpu.cr4 = r.take<uint8_t>() & 1 ? (1ul << 18) : 0;
    cpu.cr4 |= r.take<uint8_t>() & 1 ? (1ul << 22) : 0;
    the_fake_hypervisor().xcr0 = r.take<uint64_t>();
    cpu.msrs[MSR_IA32_XSS] = r.take<uint64_t>();
    cpuid_std_range_max = r.take<uint8_t>();
    cpuid_hyp_range_max = 0x40000000u + r.take<uint8_t>() % 4;
    cpuid_ext_range_max = 0x80000000u + r.take<uint8_t>() % 0x30;
    cpuid_leaf request = {pick_leaf(r.take<uint8_t>()), r.take<uint8_t>() % 4u, 0, 0, 0, 0};

    cpuid_table_copy = {};
    uint32_t count = r.take<uint8_t>() % (SNP_CPUID_COUNT_MAX + 1);
    cpuid_table_copy.count = count;
    for (uint32_t i = 0; i < SNP_CPUID_COUNT_MAX && r.n; i++) {
        snp_cpuid_fn &e = cpuid_table_copy.fn[i];
        uint8_t sel = r.take<uint8_t>();
        e.eax_in = sel & 0x80 ? r.take<uint32_t>() : pick_leaf(sel);
        e.ecx_in = r.take<uint8_t>() % 64;
        e.xcr0_in = r.take<uint8_t>() % 8;
        e.xss_in = r.take<uint8_t>() & 1;
        e.eax = r.take<uint32_t>();
        e.ebx = r.take<uint32_t>();
        e.ecx = r.take<uint32_t>();
        e.edx = r.take<uint32_t>();
    }

    outcome a = run(request);
    if (a.halted)
        abort(); // the hypervisor answers every request here
    if (count == 0) {
        if (a.rc != -95 || std::memcmp(&a.leaf, &request, sizeof(request)) || a.exits)
            abort();
        return 0;
    }
    if (a.rc != 0 && a.rc != -22)
        abort();
    if (a.rc == -22 && !(request.fn == 0xd && request.subfn <= 1))
        abort();
    bool asks = request.fn == 0x1 || request.fn == 0xb || request.fn == 0x8000001e;
    if (a.exits != 0 && !asks)
        abort();

    // Garbage past the count changes nothing.
    for (uint32_t i = count; i < SNP_CPUID_COUNT_MAX; i++)
        std::memset(&cpuid_table_copy.fn[i], 0xa5, sizeof(cpuid_table_copy.fn[i]));
    outcome b = run(request);
    if (b.rc != a.rc || (a.rc == 0 && std::memcmp(&a.leaf, &b.leaf, sizeof(a.leaf))))
        abort();
    return 0;
}
