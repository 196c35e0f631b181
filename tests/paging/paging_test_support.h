// Shared pieces of the page-table and interrupt-table tests: the fake
// confidential-guest calls, a capture of the early console's serial output,
// a reader of page tables and a trap for the fatal stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arch/pt_regs.h"
#include "boot/bootparam.h"
#include "cc/sev_paging_seams.h"
#include "decompressor/interrupts/boot_idt.h"
#include "decompressor/paging/boot_page_tables.h"
#include "decompressor/paging/paging_geometry.h"
#include "fakes/fake_cpu.h"

// What the fake confidential-guest calls saw and answer.
struct fake_sev_state {
    u64 ghcb_page = 0; // 0: no GHCB page
    std::vector<u64> verify_tables;         // argument of each blob-and-verify call
    std::vector<unsigned long> verify_cr3;  // CR3 at that moment
    std::vector<unsigned long> enforce_cr3; // CR3 when snp_enforce_features ran
    struct page_state_change {
        bool shared;
        u64 page;
        u64 pte_at_call; // the 4 KiB entry of the page when the call was made
    };
    std::vector<page_state_change> page_state_changes;
    std::vector<size_t> ghcb_unmap_lidt_count; // LIDTs done before each unmap
    std::function<void(pt_regs *, unsigned long)> vc_no_ghcb, vc_with_ghcb;
};
fake_sev_state &the_fake_sev();

// Serial output of the real early console on COM1, with the carriage
// returns that precede line feeds removed.
void serial_capture_start(boot_params *bp);
const std::string &serial_text();

// Runs f; true when it ended in the fatal stop's HLT loop.
bool runs_into_halt(const std::function<void()> &f);

// The entry covering addr in the tables under top, read independently of
// the code under test. level: 3 = 1 GiB leaf, 2 = 2 MiB leaf, 1 = 4 KiB
// entry, 0 = not mapped (entry null).
struct leaf_lookup {
    u64 *entry = nullptr;
    int level = 0;
};
leaf_lookup find_leaf(u64 *top, u64 addr);
bool is_mapped(u64 *top, u64 addr);
// The table entries on the way to addr: top-level, P4D (5-level only; else
// null), 1 GiB-level, 2 MiB-level (null where the walk ends).
struct walk_entries {
    u64 *top = nullptr, *p4d = nullptr, *pud = nullptr, *pmd = nullptr;
};
walk_entries walk_to(u64 *top, u64 addr);

// Puts every global of the page tables and interrupt tables, the paging
// geometry and the fake processor back to the image's initial state.
void reset_paging_idt_state();
void set_five_level_paging(bool on);

// A fixture with a zeroed boot_params in use and the console captured.
class PagingIdtTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    boot_params bp{};
};
