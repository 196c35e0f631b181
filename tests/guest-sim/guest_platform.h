// The simulated confidential machine around guest_machine: what the loader
// leaves in guest memory (boot_params with the copied setup header, command
// line, e820 table, the confidential-computing blob as a type-7 setup-data
// node, an EFI system table with the unaccepted-memory table), the initial
// page tables, and the other side of every guest interface: the simulated
// SEV hypervisor and its RMP (fakes/fake_hypervisor), the SVSM above VMPL 1,
// and the TDX module (fakes/fake_tdx_module), all reading guest memory.
#pragma once

#include "guest-sim/guest_machine.h"

#include <cstdint>
#include <string>
#include <vector>

// One simulated machine. Each is a ctest case guest_sim.<name>.
struct personality {
    const char *name;
    uint64_t sev_status;   // the SEV status MSR; 0: no SEV in CPUID
    bool tdx;              // CPUID leaf 0x21 reports a TDX guest
    bool blob;             // an SNP blob (CPUID table, secrets page) as setup data
    unsigned vmpl;         // the VMPL the guest runs at (1: an SVSM above it)
    bool unaccepted;       // memory above UNACCEPTED_BASE starts unaccepted
    bool bad_register;     // the hypervisor registers another GHCB frame
    bool entry32;          // the loader enters the 32-bit entry
};
const personality *find_personality(const std::string &name);

struct guest_platform {
    static constexpr uint64_t RAM_SIZE = 128ull << 20;
    static constexpr uint64_t LOAD_ADDRESS = 0x100000;
    static constexpr uint64_t BOOT_PARAMS = 0x10000, CMDLINE = 0x11000, SETUP_DATA = 0x12000,
                              CC_BLOB = 0x13000, CPUID_PAGE = 0x14000, SECRETS_PAGE = 0x15000,
                              CALLING_AREA = 0x16000, EFI_SYSTAB = 0x17000, UNACCEPTED_TABLE = 0x18000,
                              LOADER_TABLES = 0x20000, LOADER_STACK = 0x8f000;
    static constexpr uint64_t UNACCEPTED_BASE = 28ull << 20;
    // A run that executes more translation blocks than this is stuck.
    static constexpr uint64_t BLOCK_BUDGET = 20000000;

    guest_platform(const personality &p, const char *pm_elf, const std::vector<uint8_t> &image);
    const personality &p;
    guest_machine m;
    uint64_t entry = 0;       // head64_start at the load address
    uint64_t relocated = 0;   // where the image copies itself
    std::string console;      // bytes written to COM1
    bool uart_dlab = false;
    unsigned tdvmcall_port_io = 0, ghcb_exchanges = 0, svsm_calls = 0;
    uint64_t validated_pages = 0, accepted_bytes = 0;
    uint64_t msr_at_halt = 0;

    // Checks of what the kernel gets; every failure as one line.
    std::vector<std::string> check(guest_stop stop, const std::vector<uint8_t> &kernel_elf);
    std::string summary(guest_stop stop) const;

private:
    void build_boot_params(const std::vector<uint8_t> &image);
    void build_loader_tables();
    void build_protected_mode_start();
    void build_snp_records();
    void build_unaccepted_table();
    void wire_processor();
    void wire_hypervisor();
    void on_vmgexit();
    void accept_range(uint64_t start, uint64_t bytes, const char *how);
    void check_kernel(const std::vector<uint8_t> &elf, std::vector<std::string> &faults);
    void check_teardown(std::vector<std::string> &faults);
    void check_untouched(std::vector<std::string> &faults);
    std::vector<bool> accepted; // by 4 KiB page, memory at and above UNACCEPTED_BASE
};
