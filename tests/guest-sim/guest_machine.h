// A whole confidential guest under Unicorn: guest RAM, the linked image put
// there by the one loader of fakes/emu_image, and the processor behaviour
// that Unicorn does not model, supplied here:
// - the instructions that exit to the hypervisor or the TDX module (VMGEXIT,
//   PVALIDATE, RMPADJUST, TDCALL), RDRAND and XGETBV, emulated at their
//   first byte;
// - CPUID, port I/O, RDMSR/WRMSR and RDTSC/RDTSCP, found at their
//   instruction addresses in the image and either answered directly or,
//   under SEV-ES, raised as #VC through the guest's own IDT;
// - HLT and writes to CR0, found there too and reported (a HLT ends the run
//   unless the caller wakes the processor);
// - page faults and every other exception, vectored through the guest's IDT
//   as the processor does (frame, error code, gate).
//
// Unicorn checks presence and reserved bits in the guest's page tables but
// serves every data access at the identity address, so the machine keeps one
// copy of guest RAM, mapped at 0 and a second time at 2^39 (the C-bit
// position it offers, so that table entries carrying it resolve), and walks
// the live tables itself wherever the encryption state of a mapping
// matters: RAM holds each page as its live mapping shows it (see
// sync_encryption), and the simulated hypervisor checks the GHCB's mapping
// at every exchange. Unicorn also keeps an exception it hands to a hook as
// the one in progress; forget_exception clears that, as a delivery would.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct guest_regs {
    uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15;
};

// What a walk of the live page tables finds for one virtual address.
struct guest_mapping {
    bool present = false;
    uint64_t entry = 0;    // the leaf entry (or the first non-present one)
    uint64_t physical = 0; // with the C-bit removed
    bool encrypted = false;
    unsigned level = 0;    // 1 = 4 KiB, 2 = 2 MiB, 3 = 1 GiB leaf
};

// How a run ended.
enum class guest_stop { none, reached, halt, fault, budget, emulator };

struct guest_machine {
    static constexpr uint64_t CBIT_POSITION = 39;
    static constexpr uint64_t CBIT = 1ull << CBIT_POSITION;

    explicit guest_machine(uint64_t ram_size);
    ~guest_machine();
    guest_machine(const guest_machine &) = delete;
    guest_machine &operator=(const guest_machine &) = delete;

    uc_engine *uc = nullptr;
    uint8_t *ram = nullptr;
    uint64_t ram_size;

    // The image: symbols (offsets from _head) and its load address.
    std::map<std::string, uint64_t> symbols;
    uint64_t load_address = 0;
    uint64_t sym(const std::string &name) const;
    // Loads pm.elf at the address and finds its instruction sites in the
    // image's disassembly; code_runs_at registers them at a base the code
    // runs at (the load address, the copy the image makes of itself).
    void load_image(const std::string &pm_elf, uint64_t address);
    void code_runs_at(uint64_t base);
    // Code that takes the processor from its 64-bit start state to 32-bit
    // protected mode without paging, as a loader entering 32-bit code does:
    // a far return into the flat 32-bit code segment 0x08 of the table it
    // writes at gdt_at, paging and long mode off, the flat data segment 0x10
    // in every data register. Written at code_at; returns the address
    // behind it, where the caller's own code goes on.
    uint64_t write_protected_mode_switch(uint64_t gdt_at, uint64_t code_at);
    // An identity map of the first 4 GiB in 2 MiB pages, every entry with
    // the bits of c_bit, in the six pages from at (not loaded).
    void write_identity_map(uint64_t at, uint64_t c_bit);

    // ---- processor behaviour, set by the personality
    bool sev_es = false;        // CPUID, IN/OUT, RDTSC(P) and intercepted MSRs raise #VC
    bool io_forbidden = false;  // a TDX guest: an I/O instruction fails the run
    std::function<void(uint32_t leaf, uint32_t subleaf, uint32_t out[4])> cpuid;
    std::function<uint32_t(uint16_t port, int size)> port_in;
    std::function<void(uint16_t port, uint32_t value, int size)> port_out;
    std::function<bool(uint32_t msr, uint64_t *value)> rdmsr; // false: #VC 0x7c under SEV-ES
    std::function<bool(uint32_t msr, uint64_t value)> wrmsr;
    std::function<void()> vmgexit;                             // GHCB MSR via the msr hooks
    std::function<void(guest_regs &r, bool *carry)> pvalidate;
    std::function<void(guest_regs &r)> rmpadjust;
    std::function<void(guest_regs &r)> tdcall;
    std::function<bool(uint64_t *value)> rdrand; // unset: a fixed sequence, always successful
    // At each HLT of the image: true wakes the processor (the run goes on
    // behind the HLT); unset or false ends the run.
    std::function<bool()> on_hlt;
    // At each write to CR0 of the image, with the value written (the
    // instruction then runs).
    std::function<void(uint64_t value)> on_cr0_write;
    uint64_t tsc = 0x1000000, rdrand_state = 0x2545f4914f6cdd1dull;

    // ---- the run
    // Runs from rip until it reaches stop_site, a HLT, a failure, or the
    // block budget.
    guest_stop run(uint64_t rip, uint64_t budget);
    void fail(const std::string &why); // ends the run as a fault
    std::string failure;
    uint64_t stop_site = 0;   // the run ends when it reaches this address
    void stop_at(uint64_t address);
    uint64_t rax_at_stop = 0; // RAX there (the kernel entry at its jump)
    uint64_t blocks = 0;      // translation blocks executed (the budget)

    // An NMI to deliver once the IDT at nmi_table holds its gate.
    bool nmi_pending = false;
    uint64_t nmi_table = 0;
    bool deliver_nmi();

    // ---- memory encryption (SEV): RAM holds what the live mapping shows
    bool track_encryption = false;
    std::vector<std::pair<uint64_t, uint64_t>> fetch_ranges; // code: never turned
    std::vector<uint8_t> decrypted_view;                     // by page: 1 = mapped without the C-bit
    bool cr3_written = false;
    std::set<uint64_t> table_pages; // page-table pages of every table walked
    unsigned view_changes = 0; // pages turned into the other view
    void sync_encryption(); // after every CR3 load and before every exit

    // ---- counters
    std::map<uint64_t, unsigned> vc_by_exit; // #VC raised, by exit code
    unsigned page_faults = 0;

    // ---- registers and memory
    uint64_t reg(int id) const;
    void set_reg(int id, uint64_t v);
    void set_pc(uint64_t v);
    guest_regs regs() const;
    void set_regs(const guest_regs &r);
    uint8_t *phys(uint64_t pa, uint64_t len = 1); // host view of guest RAM; null outside
    guest_mapping walk(uint64_t va) const;        // through the live CR3

    // Internal: called by the Unicorn hooks.
    void on_site(uint64_t address);
    bool on_invalid();
    void on_interrupt(uint32_t vector);
    void on_block(uint32_t size);
    void raise(unsigned vector, bool has_error, uint64_t error);
    void escaped(const char *instruction); // CPUID or port I/O Unicorn ran itself

    enum class site { cpuid, rdmsr, wrmsr, rdtsc, rdtscp, in, out, ins, outs, hlt, cr0_write, cr3_write };
    std::map<uint64_t, site> image_sites; // by offset in the image
    std::map<uint64_t, site> sites;       // by run-time address
    void site_at(uint64_t address, site kind); // one more site (code a test places)
    guest_stop stop = guest_stop::none;
    uc_context *fresh_context = nullptr; // before any exception
    long exception_word = -1;             // its exception in progress, once found
    void forget_exception(uint32_t vector);
};
