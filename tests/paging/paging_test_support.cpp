#include "paging_test_support.h"

#include <csetjmp>
#include <cstring>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/port_io.h"

// ---- fake confidential-guest support ----
namespace {
fake_sev_state g_sev;
std::string g_serial;
} // namespace

fake_sev_state &the_fake_sev() { return g_sev; }

u64 encryption_mask;

u64 sev_map_cc_blob_and_verify(u64 top_table)
{
    g_sev.verify_tables.push_back(top_table);
    g_sev.verify_cr3.push_back(the_fake_cpu().cr3);
    return top_table;
}

void snp_enforce_features(void) { g_sev.enforce_cr3.push_back(the_fake_cpu().cr3); }

bool sev_es_is_ghcb_page(u64 address)
{
    // Zero stands for no page, so without the first test every address below 0x1000 would match.
    // With 0x5000000 set, 0x5000ff8 rounds down to it and 0x5001000 does not.
    return g_sev.ghcb_page && (address & ~0xfffULL) == g_sev.ghcb_page;
}

static u64 pte_of(u64 page)
{
    // Read at call time from the live tables: the recorded value shows whether the entry was
    // changed before or after the page state.
    leaf_lookup l = find_leaf(boot_top_table, page);
    return l.entry ? *l.entry : 0;
}

void snp_make_page_shared(u64 paddr) { g_sev.page_state_changes.push_back({true, paddr, pte_of(paddr)}); }
void snp_make_page_private(u64 paddr) { g_sev.page_state_changes.push_back({false, paddr, pte_of(paddr)}); }

void sev_es_unmap_boot_ghcb(void) { g_sev.ghcb_unmap_lidt_count.push_back(the_fake_cpu().lidt_log.size()); }

extern "C" void do_vc_no_ghcb(pt_regs *regs, unsigned long exit_code)
{
    if (g_sev.vc_no_ghcb)
        g_sev.vc_no_ghcb(regs, exit_code);
}

extern "C" void do_vc_with_ghcb(pt_regs *regs, unsigned long exit_code)
{
    if (g_sev.vc_with_ghcb)
        g_sev.vc_with_ghcb(regs, exit_code);
}

// ---- console capture ----
void serial_capture_start(boot_params *bp)
{
    g_serial.clear();
    active_boot_params = bp;
    port_io_use_defaults();
    early_serial_base = 0x3f8;
    vga_columns = 0;
    vga_lines = 0;
    // Bit 5 of the COM1 line status register reports an empty transmitter, so a wait for it ends
    // at once.
    the_fake_cpu().on_in = [](uint16_t port, int) -> uint32_t { return port == 0x3f8 + 5 ? 0x20 : 0; };
    the_fake_cpu().on_out = [](uint16_t port, uint32_t value, int width) {
        if (port != 0x3f8 || width != 1)
            return;
        // Only a carriage return directly before the line feed is dropped; a lone one stays in the
        // text.
        if (value == '\n' && !g_serial.empty() && g_serial.back() == '\r')
            g_serial.pop_back();
        g_serial.push_back((char)value);
    };
}

const std::string &serial_text() { return g_serial; }

bool runs_into_halt(const std::function<void()> &f)
{
    halt_trap &trap = the_halt_trap();
    // Returns 0 when first called and nonzero when the halt trap jumps back, in which case f never
    // returns.
    if (setjmp(trap.env)) {
        return true;
    }
    trap.armed = true;
    f();
    trap.armed = false;
    return false;
}

// ---- table reader ----
static u64 *named(u64 entry) { return (u64 *)(uintptr_t)(entry & 0x000ffffffffff000ULL & ~encryption_mask); }

// A returned pointer may name a non-present entry, so callers must test bit 0 themselves. Pointers
// below the level where the walk stopped stay null.
walk_entries walk_to(u64 *top, u64 addr)
{
    walk_entries w;
    if (pgtable_l5_enabled) {
        w.top = &top[(addr >> 48) & 511];
        if (!(*w.top & 1))
            return w;
        w.p4d = &named(*w.top)[(addr >> 39) & 511];
        if (!(*w.p4d & 1))
            return w;
        w.pud = &named(*w.p4d)[(addr >> 30) & 511];
    } else {
        w.top = &top[(addr >> 39) & 511];
        if (!(*w.top & 1))
            return w;
        w.pud = &named(*w.top)[(addr >> 30) & 511];
    }
    // With bit 7 set the entry is a 1 GiB leaf; its address is mapped memory, not a further table.
    if (!(*w.pud & 1) || (*w.pud & 0x80))
        return w;
    w.pmd = &named(*w.pud)[(addr >> 21) & 511];
    return w;
}

leaf_lookup find_leaf(u64 *top, u64 addr)
{
    walk_entries w = walk_to(top, addr);
    if (w.pud && (*w.pud & 1) && (*w.pud & 0x80))
        return {w.pud, 3};
    if (!w.pmd || !(*w.pmd & 1))
        return {};
    if (*w.pmd & 0x80)
        return {w.pmd, 2};
    // For 0x40312345 the 2 MiB-level index is 1 and the index here is 274.
    u64 *pte = &named(*w.pmd)[(addr >> 12) & 511];
    return (*pte & 1) ? leaf_lookup{pte, 1} : leaf_lookup{};
}

bool is_mapped(u64 *top, u64 addr) { return find_leaf(top, addr).level != 0; }

// ---- state ----
void set_five_level_paging(bool on)
{
    pgtable_l5_enabled = on ? 1 : 0;
    // With four levels the P4D folds into the top table: one entry, and the top index starts at
    // bit 39.
    pgdir_shift = on ? 48 : 39;
    ptrs_per_p4d = on ? 512 : 1;
}

void reset_paging_idt_state()
{
    fake_cpu_reset();
    g_sev = fake_sev_state{};
    encryption_mask = 0;
    sev_status_word = 0;
    set_five_level_paging(false);
    physical_address_mask = 0x000fffffffffffffULL;
    boot_mapping_info = x86_mapping_info{};
    // Forgets the pool but leaves its bytes as they were.
    page_table_allocator = {};
    boot_top_table = nullptr;
    std::memset(boot_idt_gates, 0, sizeof(boot_idt_gates));
    boot_idt_register = {BOOT_IDT_SIZE, 0};
    early_nmi_count = 0;
    active_boot_params = nullptr;
}

void PagingIdtTest::SetUp()
{
    reset_paging_idt_state();
    // Must follow the reset, which sets active_boot_params to null.
    serial_capture_start(&bp);
}

void PagingIdtTest::TearDown() { reset_paging_idt_state(); }
