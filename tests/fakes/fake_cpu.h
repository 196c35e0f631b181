// Scriptable processor for host tests: implements the prim_* primitives of
// include/arch/primitives.h. Tests reset it, fill in what the code under test
// should see, and read back what it did.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "arch/primitives.h"

struct fake_cpu {
    // CPUID answers by (leaf, subleaf); leaves marked "any subleaf" ignore ECX.
    std::map<std::pair<uint32_t, uint32_t>, cpuid_regs> cpuid;
    std::map<uint32_t, cpuid_regs> cpuid_any_subleaf;
    // When set, asked first; returning true answers the CPUID with *out (a
    // #VC handler serving CPUID from a table, a hypervisor's own answers).
    std::function<bool(uint32_t leaf, uint32_t subleaf, cpuid_regs *out)> on_cpuid;
    unsigned long cr0 = 0x11, cr3 = 0, cr4 = 0;
    unsigned cr3_writes = 0;     // every CR3 load, a TLB flush
    std::map<uint32_t, uint64_t> msrs;
    std::vector<std::pair<uint32_t, uint64_t>> msr_writes;
    // Called after every WRMSR (a processor whose CPUID answers depend on an
    // MSR changes them here).
    std::function<void(uint32_t msr, uint64_t value)> on_wrmsr;
    // Called after every CR3 write with the new value (a test models what a
    // read through the newly loaded table sees here).
    std::function<void(unsigned long value)> on_write_cr3;
    // RDRAND: values handed out in order; an empty queue reports failure
    // (carry clear), as a processor with an exhausted generator would.
    std::vector<unsigned long> rdrand_values;
    size_t rdrand_next = 0;
    // The first rdrand_fail_first calls report failure whatever the queue
    // holds; rdrand_calls counts every call.
    unsigned rdrand_fail_first = 0;
    unsigned rdrand_calls = 0;
    uint64_t tsc = 0;
    uint64_t tsc_step = 0;       // added after every RDTSC
    unsigned hlt_count = 0;
    unsigned pause_count = 0;
    // HLT: when set, called on every HLT (a test ends an endless halt loop
    // here with longjmp).
    std::function<void()> on_hlt;
    // Port I/O: routed to these when set; otherwise reads give 0xff and
    // writes are logged only.
    std::function<uint32_t(uint16_t port, int width)> on_in;
    std::function<void(uint16_t port, uint32_t value, int width)> on_out;
    struct port_access {
        bool write;
        int width;
        uint16_t port;
        uint32_t value;
    };
    std::vector<port_access> port_log;
    // Page faults and interrupt tables: CR2 as the test sets it, every LIDT
    // operand in order, fences and flushed cache lines.
    unsigned long cr2 = 0;
    std::vector<desc_ptr> lidt_log;
    unsigned mfence_count = 0;
    std::vector<uintptr_t> clflush_log;
    // CPUID calls made (a collector that caches must call it only once).
    unsigned cpuid_calls = 0;
    unsigned cr0_writes = 0;
    // Flags register: bits in flags_fixed keep their value on every write
    // (clear 0x200000 there for a processor with CPUID, set it for one without).
    unsigned long flags = 0x2;
    unsigned long flags_fixed = 0;
    // x87: with a coprocessor FNINIT leaves these words for FNSTSW/FNSTCW;
    // without one the stores write nothing.
    bool fpu_present = true;
    uint16_t fpu_status_after_init = 0;
    uint16_t fpu_control_after_init = 0x37f;
    unsigned fninit_count = 0;
    // Real-mode memory seen through FS: linear address fs * 16 + offset
    // indexes low_memory; reads past its end give 0 and are counted.
    uint16_t fs = 0;
    std::vector<uint8_t> low_memory;
    unsigned fs_reads = 0;
    unsigned fs_reads_out_of_range = 0;
    uint32_t fs_max_offset = 0;

    // Paging-depth switch: CR4 writes, GDT loads, DS/ES/SS reloads and calls
    // of a copied trampoline. The modelled trampoline runs on_paging_trampoline
    // first (a test looks at memory as the code finds it), then: with
    // CR4.PCIDE set, clearing CR0.PG faults, so the call is recorded as
    // faulted and changes nothing; otherwise CR3 = the root's low 32 bits (it
    // is loaded from a 32-bit register), EFER.LME is set and CR4.LA57 toggles.
    unsigned cr4_writes = 0;
    std::vector<desc_ptr> lgdt_log;
    std::vector<uint16_t> data_segment_loads;
    struct trampoline_call {
        const void *code;
        uint64_t root;
        bool faulted;
    };
    std::vector<trampoline_call> trampoline_calls;
    std::function<void(const void *code, uint64_t root)> on_paging_trampoline;

    void set_cpuid(uint32_t leaf, cpuid_regs r) { cpuid_any_subleaf[leaf] = r; }
    void set_cpuid(uint32_t leaf, uint32_t subleaf, cpuid_regs r) { cpuid[{leaf, subleaf}] = r; }
};

// The one fake processor; reset between tests with fake_cpu_reset().
fake_cpu &the_fake_cpu();
void fake_cpu_reset();

// A jump buffer that the default HLT hook longjmps to when armed; lets a test
// run a routine that ends in an endless halt loop and regain control.
struct halt_trap {
    std::jmp_buf env;
    bool armed = false;
};
halt_trap &the_halt_trap();
