#include "sev_test_support.h"

#include <sys/mman.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/port_io.h"

namespace {
page_table_calls g_pt;
std::string g_console;
std::string g_fatal_printf;
} // namespace

page_table_calls &the_page_table_calls() { return g_pt; }

// ---- page-table routines as SEV start-up sees them ----
void map_identity_range(u64 start, u64 end) { g_pt.identity_ranges.push_back({start, end}); }
int map_page_decrypted(u64 address)
{
    g_pt.decrypted.push_back(address);
    return g_pt.decrypt_result;
}

// ---- the formatted fatal stop of the EFI stub's console ----
void boot_fatal_printf(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // Stored before the HLT, because control does not come back here: the halt lands in run_guest,
    // which copies the text into guest_stop. Text beyond 255 characters is cut.
    g_fatal_printf = buf;
    for (;;)
        prim_hlt();
}

// A halt inside f jumps back to the setjmp, which then returns nonzero and takes the else branch;
// a plain return leaves halted false and term at its defaults. Hypervisor and SEV state are not
// reset, so a second run continues from what the first left.
guest_stop run_guest(const std::function<void()> &f)
{
    guest_stop s;
    g_console.clear();
    g_fatal_printf.clear();
    port_io_use_defaults();
    early_serial_base = 0x3f8;
    vga_columns = 0;
    vga_lines = 0;
    fake_cpu &cpu = the_fake_cpu();
    // Port 0x3fd is the UART's line status register, and 0x20 is its transmitter-empty bit. Code
    // that waits for that bit before sending a byte would spin for ever on zero.
    cpu.on_in = [](uint16_t port, int) -> uint32_t { return port == 0x3f8 + 5 ? 0x20 : 0; };
    cpu.on_out = [](uint16_t port, uint32_t value, int width) {
        if (port == 0x3f8 && width == 1)
            g_console.push_back((char)value);
    };
    halt_trap &trap = the_halt_trap();
    if (setjmp(trap.env) == 0) {
        trap.armed = true;
        f();
        trap.armed = false;
    } else {
        s.halted = true;
        s.term = fake_termination();
    }
    s.console = g_console;
    s.halt_stacks = the_fake_hypervisor().halt_stacks;
    s.fatal_printf = g_fatal_printf;
    return s;
}

void *low_pages(size_t pages)
{
    // MAP_32BIT keeps the pages in the low 2 GiB, so their addresses survive a cast to 32 bits.
    // Anonymous pages start zeroed, which callers rely on: a CPUID table begins with count 0 and a
    // free setup-data slot has type 0.
    void *p = mmap(nullptr, pages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        abort();
    return p;
}

void add_cpuid_entry(snp_cpuid_table *t, uint32_t leaf, uint32_t subleaf, uint32_t eax)
{
    snp_cpuid_fn &fn = t->fn[t->count++];
    fn = {};
    fn.eax_in = leaf;
    fn.ecx_in = subleaf;
    fn.eax = eax;
}

snp_records make_snp_records()
{
    uint8_t *mem = (uint8_t *)low_pages(4);
    snp_records r;
    r.blob = (cc_blob_sev_info *)mem;
    r.cpuid = (snp_cpuid_table *)(mem + 4096);
    r.secrets = mem + 2 * 4096;
    r.caa = (svsm_ca *)(mem + 3 * 4096);
    *r.blob = {};
    r.blob->magic = CC_BLOB_MAGIC;
    r.blob->secrets_phys = (uint64_t)(uintptr_t)r.secrets;
    r.blob->secrets_len = 0x1000;
    r.blob->cpuid_phys = (uint64_t)(uintptr_t)r.cpuid;
    r.blob->cpuid_len = 0x1000;
    add_cpuid_entry(r.cpuid, 0x80000000u, 0, 0x80000021u);
    add_cpuid_entry(r.cpuid, 0x8000001fu, 0, 0x0000001fu);
    // Index 1 is leaf 0x8000001f because it was added second; adding an entry before it would put
    // the C-bit in the wrong leaf.
    r.cpuid->fn[1].ebx = 47; // the C-bit position
    uint64_t svsm_size = 0x400000, caa = (uint64_t)(uintptr_t)r.caa;
    std::memcpy(r.secrets + 0x148, &svsm_size, 8);
    std::memcpy(r.secrets + 0x150, &caa, 8);
    r.secrets[0x15c] = 2;
    return r;
}

void machine_with_sev(uint64_t status, uint32_t cbit)
{
    fake_cpu &cpu = the_fake_cpu();
    cpu.set_cpuid(0x80000000u, {0x80000021u, 0, 0, 0});
    cpu.set_cpuid(0x8000001fu, {0x1f, cbit, 0, 0});
    cpu.set_cpuid(1, {0, 0, 1u << 30, 0});
    cpu.msrs[SEV_STATUS_MSR] = status;
    cpu.rdrand_values = {0x0123456789abcdefull, 0x1111222233334444ull, 0x5555666677778888ull};
}

void cpuid_from_copied_table()
{
    the_fake_cpu().on_cpuid = [](uint32_t leaf, uint32_t subleaf, cpuid_regs *out) {
        // Returning false while the copy is empty declines to answer from the table.
        if (cpuid_table_copy.count == 0)
            return false;
        *out = {0, 0, 0, 0};
        // The scan does not stop at a match, so the last of several duplicates wins. A leaf
        // missing from the table reads as four zeros and still counts as answered.
        for (uint32_t i = 0; i < cpuid_table_copy.count; i++) {
            const snp_cpuid_fn &fn = cpuid_table_copy.fn[i];
            if (fn.eax_in == leaf && fn.ecx_in == subleaf)
                *out = {fn.eax, fn.ebx, fn.ecx, fn.edx};
        }
        return true;
    };
}

bp_fixture make_boot_params()
{
    uint8_t *mem = (uint8_t *)low_pages(4);
    bp_fixture f{(boot_params *)mem};
    return f;
}

void bp_fixture::add_cc_node(uint32_t address)
{
    // Nodes after the block, 32 bytes each, appended at the tail.
    uint8_t *base = (uint8_t *)bp + 4096;
    setup_data *node = nullptr;
    // A slot is free while its type is 0. The 64 slots of 32 bytes fill 2048 bytes of the second
    // page, and a node needs 20, so callers may add at most 64.
    for (int i = 0; i < 64; i++) {
        setup_data *n = (setup_data *)(base + 32 * i);
        if (n->type == 0) {
            node = n;
            break;
        }
    }
    node->next = 0;
    node->type = SETUP_DATA_CC_BLOB;
    node->len = 4;
    std::memcpy(node->data, &address, 4);
    // Starting at the header's own field makes the empty chain no special case: the first node is
    // stored in hdr.setup_data, the second in the first node's next.
    uint64_t *link = &bp->hdr.setup_data;
    while (*link)
        link = &((setup_data *)(uintptr_t)*link)->next;
    *link = (uint64_t)(uintptr_t)node;
}

void bp_fixture::add_efi_table(uint64_t blob)
{
    uint8_t *page = (uint8_t *)bp + 3 * 4096;
    efi_system_table_64_t *st = (efi_system_table_64_t *)page;
    efi_config_table_64_t *tables = (efi_config_table_64_t *)(page + 1024);
    std::memset(page, 0, 4096);
    // An unrelated entry comes first, so a lookup has to compare GUIDs and step on to find the
    // blob at index 1.
    tables[0].guid = EFI_GUID(0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 8);
    tables[0].table = 0x1234000;
    // The blob's GUID, 067b1f5f-cf26-44c5-8554-93d777912d42, in its byte
    // order in memory (the first three fields little-endian).
    const uint8_t blob_guid[16] = {0x5f, 0x1f, 0x7b, 0x06, 0x26, 0xcf, 0xc5, 0x44,
                                   0x85, 0x54, 0x93, 0xd7, 0x77, 0x91, 0x2d, 0x42};
    std::memcpy(&tables[1].guid, blob_guid, 16);
    tables[1].table = blob;
    st->nr_tables = 2;
    st->tables = (uint64_t)(uintptr_t)tables;
    std::memcpy(&bp->efi_info.efi_loader_signature, "EL64", 4);
    bp->efi_info.efi_systab = (uint32_t)(uintptr_t)st;
}

void reset_sev_guest()
{
    fake_hypervisor_reset();
    g_pt = page_table_calls{};
    sev_status_word = 0;
    encryption_mask = 0;
    cbit_check_value = 0;
    ghcb_version = 0;
    guest_vmpl = 0;
    svsm_calling_area = nullptr;
    svsm_calling_area_pa = 0;
    cpuid_table_copy = {};
    cpuid_std_range_max = cpuid_hyp_range_max = cpuid_ext_range_max = 0;
    boot_ghcb_ptr = nullptr;
    active_boot_params = nullptr;
}
