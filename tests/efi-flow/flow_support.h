// Shared pieces of the main-flow tests: a small kernel build record, a
// scripted unpacker and kernel jump, scriptable steps of later parts, a
// reset of every stub global between cases, and the fixture every case runs
// in.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "efi-stub/efi_stub.h"
#include "fakes/efi/fake_efi.h"

struct flow_script {
    // The unpacker: entry offset returned, or a failure with a message.
    u64 unpack_entry = 0x1234;
    bool unpack_fails = false;
    bool unpacked = false;
    u64 unpack_output = 0, unpack_virt = 0;
    // The kernel jump.
    bool entered = false;
    u64 entry = 0;
    boot_params *bp = nullptr;
    // Steps of later parts.
    u64 snp_bits = 0;
    // The SEV status sev_read_status gives, the value the stub noted for
    // early SNP acceptance (~0 before), and that value as each unaccepted
    // range was recorded.
    u64 sev_status = 0;
    u64 noted_sev_status = ~0ull;
    std::vector<u64> noted_at_unaccepted;
    efi_status_t five_level = EFI_SUCCESS;
    efi_status_t initrd_status = EFI_SUCCESS;
    kestu_efi_initrd initrd = {0, 0};
    bool initrd_table = false;
    u8 secure_boot = 1;
    // Runs where the unaccepted-memory table is built: between the private
    // map and the final one (a firmware whose map changes meanwhile).
    std::function<void()> during_exit_preparation;
    // Measurements asked for: the bytes and the event.
    std::vector<std::pair<std::vector<u8>, u32>> measured;
    std::vector<std::pair<u64, u64>> unaccepted;
    // The firmware's call log length when the jump was made.
    size_t calls_at_entry = 0;
    // Steps of later parts in the order they ran: "initrd", "pci_dma_off",
    // "sev", "paging" ("unpack" from the unpacker).
    std::vector<std::string> order;
    // The limits the initrd step was given.
    u64 initrd_soft_limit = 0, initrd_hard_limit = 0;
    // The firmware's call log length when PCI bus mastering was stopped.
    size_t calls_at_pci_dma_off = 0;
    // Every text handed to the efifb option parser.
    std::vector<std::string> efifb_options;
};
extern flow_script g_flow;

// Every global of the stub back to its load value.
void flow_reset();

// The kernel's build record used by the tests: footprint 0x600000, text
// 0x200000, unpacked 0x500000; the slot is therefore 0x600000 bytes.
constexpr u64 FLOW_FOOTPRINT = 0x600000;
constexpr u64 FLOW_TEXT = 0x200000;
constexpr u64 FLOW_SLOT = 0x600000;

// A boot_params page with a command line, inside the firmware's memory.
boot_params *flow_boot_params(fake_efi &fw, const std::string &cmdline);

// The messages printed, as the console received them (CR LF).
std::string flow_lines(std::initializer_list<const char *> messages);

// The fixture of the flow tests: every case runs against 64-bit and 32-bit
// firmware (GetParam() is the width), with every stub global reset before
// and after it.
class FlowTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { flow_reset(); }
    void TearDown() override { flow_reset(); }
};

inline std::string flow_width_name(const ::testing::TestParamInfo<int> &i) { return "fw" + std::to_string(i.param); }

// A suite of flow tests under its own name, instantiated as fw64 and fw32.
#define FLOW_TEST_SUITE(suite)                                                                         \
    using suite = FlowTest;                                                                            \
    INSTANTIATE_TEST_SUITE_P(Widths, suite, ::testing::Values(64, 32), flow_width_name)
