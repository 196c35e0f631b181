// Simulated hypervisor of an SEV guest for host tests, and the confidential
// primitives of include/arch/cc_primitives.h behind it.
//
// VMGEXIT looks at the GHCB MSR: a value with a code in bits 11:0 is an
// MSR-protocol request, answered by the responder registered for that code;
// a page address is a GHCB request, answered by the responder registered for
// the page's sw_exit_code. SVSM calls (either way) reach the SVSM responder
// with the registers the guest loaded. PVALIDATE and RMPADJUST work on a page
// ownership model (the RMP). Tests replace or add responders to script the
// hypervisor; fake_hypervisor_reset() installs the defaults described below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "arch/cc_primitives.h"
#include "confidential/sev/sev_records.h"

// The GHCB MSR protocol's codes (bits 11:0) and the hypervisor's feature
// bits as the published protocol numbers them. The fake and its tests speak
// these, never the image's own macros, so that a wrong number in the
// image's header shows.
namespace msr_proto {
constexpr uint64_t INFO_RESP = 0x001, INFO_REQ = 0x002;
constexpr uint64_t CPUID_REQ = 0x004, CPUID_RESP = 0x005;
constexpr uint64_t REGISTER_REQ = 0x012, REGISTER_RESP = 0x013;
constexpr uint64_t PSC_REQ = 0x014, PSC_RESP = 0x015;
constexpr uint64_t VMPL_REQ = 0x016, VMPL_RESP = 0x017;
constexpr uint64_t FEATURES_REQ = 0x080, FEATURES_RESP = 0x081;
constexpr uint64_t TERMINATE = 0x100;
constexpr uint64_t CODE_MASK = 0xfff;
constexpr uint64_t FEATURE_SNP = 1ull << 0;        // SNP supported
constexpr uint64_t FEATURE_MULTI_VMPL = 1ull << 5; // guests below VMPL0 supported
} // namespace msr_proto

struct fake_hypervisor {
    // ---- MSR protocol: reply to the request (the value written back into
    // the GHCB MSR). Defaults: version range, CPUID from the_fake_cpu()'s
    // tables, GHCB registration, features, the SVSM (VMPL request);
    // termination leaves the request in the MSR (read it at the trapped HLT
    // with fake_termination()).
    std::map<uint32_t, std::function<uint64_t(uint64_t request)>> msr_responders;
    uint16_t version_highest = 2, version_lowest = 1;
    uint64_t features = msr_proto::FEATURE_SNP | msr_proto::FEATURE_MULTI_VMPL;

    // ---- GHCB page: responders by exit code. Defaults: CPUID (from the fake
    // processor's tables, all four registers marked valid) and the SVSM
    // exit; an unknown exit code gets sw_exit_info_1 = 2.
    std::map<uint64_t, std::function<void(ghcb *g)>> ghcb_responders;

    // ---- SVSM: called once per SVSM call with the guest's registers (to be
    // changed into the answer) and the calling area's call_pending byte.
    // Default: takes the call (call_pending = 0), answers with the next
    // value of svsm_answers while any is left, otherwise serves the core
    // validation call from the RMP (rax 0, or SVSM_FAKE_ERROR when a page's
    // state does not change). With svsm_entries_per_call set, a call serves
    // at most that many entries of the list and answers 0x80000000
    // (incomplete) with cur_index at the first entry left.
    std::function<void(svsm_call_regs &regs, volatile uint8_t *call_pending)> svsm;
    std::vector<uint64_t> svsm_answers;
    size_t svsm_next_answer = 0;
    unsigned svsm_entries_per_call = 0;
    struct svsm_request {
        svsm_call_regs regs;      // as the guest loaded them
        bool through_ghcb;        // GHCB exit (else the MSR protocol)
        uint8_t buffer_head[16];  // first bytes of svsm_buffer at the call
    };
    std::vector<svsm_request> svsm_log;
    uint64_t svsm_caa = 0; // the calling area whose buffer_head is logged

    // ---- page ownership (the RMP): the VMPL the guest runs at and, by
    // frame number, each page's validation state and whether it is shared
    // (pages are private until a page-state change makes them shared). A
    // page-state change clears the page's validation, as the RMP update
    // does. PVALIDATE of a shared page fails (return code 1); a 2 MiB
    // PVALIDATE needs a 2 MiB RMP entry (else return code 6), which a
    // page-state change of a 2 MiB entry makes unless the region (by the
    // frame number of its first page) is in rmp_refuse_2m. Carry is set when
    // no page changes its validation state.
    unsigned running_vmpl = 0;
    std::map<uint64_t, bool> validated;
    std::set<uint64_t> shared;
    std::set<uint64_t> rmp_2m, rmp_refuse_2m;
    struct page_op {
        uint64_t vaddr, page_size, arg;
    };
    std::vector<page_op> pvalidate_log, rmpadjust_log;
    // Page-state changes as the hypervisor performed them, in order (MSR
    // protocol and descriptor entries alike).
    struct psc_op {
        uint64_t pfn;
        bool two_mib;
        uint64_t operation;  // 1 private, 2 shared
        bool through_ghcb;
    };
    std::vector<psc_op> psc_log;
    // Descriptor requests (exit 0x80000010): entries each call processes at
    // most (0: all), and per call the header as the guest left it, with the
    // cur_page of the entry at cur_entry. With psc_pages_per_call set, a
    // 2 MiB entry is processed that many 4 KiB pages per call: a call that
    // ends inside the entry advances only its cur_page (cur_entry stays),
    // and its pages change state one by one.
    unsigned psc_entries_per_call = 0;
    unsigned psc_pages_per_call = 0;
    struct psc_call {
        uint16_t cur_entry, end_entry, cur_page;
    };
    std::vector<psc_call> psc_calls;

    // ---- port I/O (exit 0x7b): the devices behind the hypervisor. Default:
    // reads give all ones of the width, writes are only logged.
    std::function<uint32_t(uint16_t port, int size)> port_in;
    std::function<void(uint16_t port, uint32_t value, int size)> port_out;
    struct ioio_request {
        uint64_t info;   // sw_exit_info_1
        uint64_t count;  // sw_exit_info_2 (elements of a string request)
    };
    std::vector<ioio_request> ioio_log;

    // ---- time stamp (exits 0x6e, 0x87): rdx:rax = tsc, rcx = tsc_aux.
    uint64_t tsc = 0;
    uint32_t tsc_aux = 0;

    // ---- other primitives
    uint64_t xcr0 = 0x7;
    std::vector<uint32_t> xgetbv_log;
    std::vector<uint64_t> halt_stacks; // stack pointer of each prim_halt_on_stack
    std::function<void(tdcall_regs &regs)> tdcall;

    // Every VMGEXIT: the GHCB MSR's value at the exit.
    std::vector<uint64_t> exits;

    // Where the hypervisor finds a guest-physical address in host memory:
    // the GHCB, the buffers its requests name and the SVSM calling area.
    // Unset, a guest-physical address is a host pointer (the host tests,
    // whose guest memory is the test's own); a whole-image simulation sets
    // its RAM here.
    std::function<uint8_t *(uint64_t pa)> guest_memory;
};

#define SVSM_FAKE_ERROR 0x80000002ull
#define SVSM_FAKE_SIZE_MISMATCH 0x80001006ull

fake_hypervisor &the_fake_hypervisor();
// Resets the hypervisor (and the fake processor) and installs the defaults.
void fake_hypervisor_reset();

// The termination request the GHCB MSR holds, if any.
struct fake_termination_request {
    bool requested;
    unsigned set, reason;
};
fake_termination_request fake_termination();

// Processes up to max_entries (0: all) entries of the page-state
// descriptor that sw_scratch names, from its cur_entry on, and advances
// cur_entry: what the default responder of exit 0x80000010 does.
void fake_psc_process(ghcb *g, unsigned max_entries);

// One VMGEXIT with the GHCB MSR as it stands. A guest in an SVSM call passes
// the registers it loaded and its calling area's call_pending byte (both
// handed to the SVSM when the exit asks for it); otherwise null.
void fake_hypervisor_exit(svsm_call_regs *regs, volatile uint8_t *call_pending);

// The hypervisor's CPUID answer from the fake processor's tables.
cpuid_regs fake_hypervisor_cpuid(uint32_t leaf, uint32_t subleaf);
