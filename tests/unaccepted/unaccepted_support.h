// Shared pieces of the unaccepted-memory tests: a scripted platform behind
// the acceptance dispatch (the TDX accept walk and SNP's acceptance record
// what they are asked for), a serial console whose bytes the tests read,
// and a runner that regains control after a fatal stop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cc/unaccepted_memory.h"
#include "lib/types.h"

using range = std::pair<u64, u64>;

struct platform_script {
    bool snp = false;        // snp_is_active's answer
    bool tdx_result = true;  // tdx_accept_memory's answer
    std::vector<range> tdx_calls;
    std::vector<range> snp_calls;
    unsigned snp_checks = 0;
};
extern platform_script g_platform;

// CPUID leaf 0x21 of a TDX guest.
void make_tdx_guest();
// The TDX probe forgotten, the script and the fake processor reset, and a
// COM1 console that is always ready.
void reset_platform();

// Runs fn; true when it ended in a fatal stop (HLT).
bool ends_in_halt(const std::function<void()> &fn);
// What the console received, CR removed.
std::string console_text();

// A table's header fields, for case tables (the table record itself ends in
// its bitmap).
struct table_header {
    u32 version, unit_size;
    u64 phys_base, size;
};
inline void write_header(efi_unaccepted_memory *t, const table_header &h)
{
    t->version = h.version;
    t->unit_size = h.unit_size;
    t->phys_base = h.phys_base;
    t->size = h.size;
}

constexpr u64 KiB = 1ull << 10;
constexpr u64 MiB = 1ull << 20;
constexpr u64 GiB = 1ull << 30;
