// The acceptance dispatch (TDX probe once, TDX, SNP, unknown platform),
// accept_memory over a bitmap, and the boot-protocol road's table look-up,
// with its check of the firmware's table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cc/cc_seams.h"
#include "cc/unaccepted_memory.h"
#include "decompressor/runtime/active_boot_params.h"
#include "fakes/fake_cpu.h"
#include "unaccepted/unaccepted_support.h"

namespace {

const std::string kHalted = " -- System halted";
// Builds the console text expected from a fatal stop. A message that ends in its own line feed
// therefore shows three in a row before the halt notice.
std::string fatal(const std::string &message) { return "\n\n" + message + "\n\n" + kHalted; }

// The code under test keeps its state in globals, so each test starts from a reset platform. The
// tables and boot parameters are locals of the test bodies and are gone by TearDown, which clears
// the two pointers so that none dangles into the next test.
class AcceptTest : public ::testing::Test {
protected:
    void SetUp() override { reset_platform(); }
    void TearDown() override
    {
        unaccepted_table = nullptr;
        active_boot_params = nullptr;
    }
};

// ---- the platform dispatch -------------------------------------------------

TEST_F(AcceptTest, TdxProbeRunsOnceAndEveryAcceptanceGoesToTdx)
{
    make_tdx_guest();
    platform_accept_memory(0x200000, 0x400000);
    platform_accept_memory(0x1000, 0x2000);
    // Two acceptances with one CPUID call show that the probe's answer is remembered.
    EXPECT_EQ(the_fake_cpu().cpuid_calls, 1u);
    EXPECT_EQ(g_platform.tdx_calls, (std::vector<range>{{0x200000, 0x400000}, {0x1000, 0x2000}}));
    EXPECT_TRUE(g_platform.snp_calls.empty());
}

// A negative answer must be remembered as well: a cache that kept just the positive one would run
// CPUID twice here.
TEST_F(AcceptTest, ProbeRunsOnceOnAnSnpGuestToo)
{
    g_platform.snp = true;
    platform_accept_memory(0, 0x1000);
    platform_accept_memory(0x1000, 0x2000);
    EXPECT_EQ(the_fake_cpu().cpuid_calls, 1u);
    EXPECT_EQ(g_platform.snp_calls, (std::vector<range>{{0, 0x1000}, {0x1000, 0x2000}}));
    EXPECT_TRUE(g_platform.tdx_calls.empty());
}

struct probe_case {
    const char *name;
    // The registers are listed as EAX, EBX, ECX, EDX, so the last two stand in the opposite order
    // to the signature text.
    cpuid_regs leaf21;
    bool tdx;
};

// EBX, EDX, ECX must spell "IntelTDX    "; the probe reads leaf 0x21 even
// where the highest standard leaf is lower (leaf 0 says 0x0d here).
const probe_case kProbes[] = {
    {"exact_signature", {0, 0x65746e49, 0x20202020, 0x5844546c}, true},
    {"eax_is_not_compared", {0x12345678, 0x65746e49, 0x20202020, 0x5844546c}, true},
    {"last_blank_differs", {0, 0x65746e49, 0x58202020, 0x5844546c}, false},
    {"ecx_and_edx_swapped", {0, 0x65746e49, 0x5844546c, 0x20202020}, false},
    {"first_letter_differs", {0, 0x65746e48, 0x20202020, 0x5844546c}, false},
    {"no_leaf", {0, 0, 0, 0}, false},
};

// Googletest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const probe_case &c, std::ostream *os) { *os << c.name; }

class TdxProbe : public AcceptTest, public ::testing::WithParamInterface<probe_case> {};

TEST_P(TdxProbe, ComparesExactlyTwelveBytes)
{
    const probe_case &c = GetParam();
    the_fake_cpu().set_cpuid(0, 0, cpuid_regs{0x0d, 0x756e6547, 0x6c65746e, 0x49656e69});
    the_fake_cpu().set_cpuid(0x21, 0, c.leaf21);
    // Subleaf 1 holds the right signature in all cases, so a probe that asked for the wrong
    // subleaf would take the negative cases for TDX and fail.
    the_fake_cpu().set_cpuid(0x21, 1, cpuid_regs{0, 0x65746e49, 0x20202020, 0x5844546c});
    // With SNP on, a case that is not TDX ends in a recorded SNP call instead of the
    // unknown-platform halt, so both outcomes can be counted.
    g_platform.snp = true;
    platform_accept_memory(0x400000, 0x600000);
    EXPECT_EQ(accept_platform_is_tdx, c.tdx ? 1 : 0);
    EXPECT_EQ(g_platform.tdx_calls.size(), c.tdx ? 1u : 0u);
    EXPECT_EQ(g_platform.snp_calls.size(), c.tdx ? 0u : 1u);
}

// Googletest appends the case name to the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TdxProbe, ::testing::ValuesIn(kProbes),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(AcceptTest, FailedTdxAcceptanceStopsWithoutTheLineFeed)
{
    make_tdx_guest();
    g_platform.tdx_result = false;
    EXPECT_TRUE(ends_in_halt([] { platform_accept_memory(0, 0x200000); }));
    // Unlike the other fatal messages in these tests, this one has no line feed of its own.
    EXPECT_EQ(console_text(), fatal("TDX: Failed to accept memory"));
}

TEST_F(AcceptTest, NeitherTdxNorSnpStopsAsUnknownPlatform)
{
    EXPECT_TRUE(ends_in_halt([] { platform_accept_memory(0, 0x200000); }));
    EXPECT_EQ(console_text(), fatal("Cannot accept memory: unknown platform\n"));
    // The SNP check runs once, after the TDX probe has said no and before the stop.
    EXPECT_EQ(g_platform.snp_checks, 1u);
}

// ---- accept_memory -------------------------------------------------------------

constexpr u64 kBase = GiB;
constexpr u64 kUnit = 2 * MiB;

// A table at 1 GiB with 2 MiB units and a two-byte bitmap (16 units).
struct small_table {
    std::unique_ptr<u64[]> storage{new u64[5]()}; // header, bitmap word, guard word
    // Points into storage, which must stay declared before it: members are initialized in
    // declaration order. The five words are 24 bytes of header, 8 of bitmap and 8 of guard.
    efi_unaccepted_memory *t = (efi_unaccepted_memory *)storage.get();
    small_table(u16 bits)
    {
        *t = {1, (u32)kUnit, kBase, 2};
        t->bitmap[0] = bits;
    }
};

// Start address of unit n; unit(3) is 1 GiB + 6 MiB = 0x40600000, and unit(16) is the end of what
// the two-byte bitmap covers.
u64 unit(u64 n) { return kBase + n * kUnit; }

// One call of accept_memory: the bitmap before it, the range asked for, the half-open ranges
// [start, end) that must be accepted in this order, and the bitmap left behind.
struct accept_case {
    const char *name;
    u16 bits;
    u64 start, size;
    std::vector<range> accepted;
    u16 left;
};

// Bit n stands for unit n, so 0x0138 marks units 3, 4, 5 and 8. A range that touches a unit by a
// single byte takes the whole unit: 8 MiB + 1 bytes from 8 MiB below the base reach one byte into
// unit 0, which is accepted, while unit 1 stays marked and leaves 0x0002.
const accept_case kAccepts[] = {
    {"bits_clear_no_call", 0, kBase, 16 * kUnit, {}, 0},
    {"runs_3_to_5_and_8", 0x0138, kBase, 16 * kUnit, {{unit(3), unit(6)}, {unit(8), unit(9)}}, 0},
    {"partly_covered_unit_accepted_whole", 0x0008, unit(3) + 4 * KiB, 4 * KiB, {{unit(3), unit(4)}}, 0},
    {"run_cut_at_the_range_end", 0x0038, unit(3), kUnit, {{unit(3), unit(4)}}, 0x0030},
    {"run_cut_at_the_range_start", 0x0038, unit(4), 2 * kUnit, {{unit(4), unit(6)}}, 0x0008},
    {"range_below_the_base", 0xffff, 0, kBase - kUnit, {}, 0xffff},
    {"range_from_below_the_base", 0x0003, kBase - 8 * MiB, 8 * MiB + 1, {{unit(0), unit(1)}}, 0x0002},
    {"range_past_the_coverage", 0x8000, unit(16), 4 * kUnit, {}, 0x8000},
    {"range_reaching_past_the_coverage", 0x8001, unit(15), 4 * kUnit, {{unit(15), unit(16)}}, 0x0001},
    {"first_and_last_unit", 0x8001, kBase, 16 * kUnit, {{unit(0), unit(1)}, {unit(15), unit(16)}}, 0},
};

void PrintTo(const accept_case &c, std::ostream *os) { *os << c.name; }

class AcceptMemory : public AcceptTest, public ::testing::WithParamInterface<accept_case> {};

TEST_P(AcceptMemory, AcceptsEachRunOnceAndClearsItsBits)
{
    const accept_case &c = GetParam();
    small_table table(c.bits);
    unaccepted_table = table.t;
    g_platform.snp = true;
    accept_memory(c.start, c.size);
    EXPECT_EQ(g_platform.snp_calls, c.accepted);
    // The whole 64-bit word is compared, so a stray bit set beyond the 16 covered units would show
    // too.
    EXPECT_EQ(table.t->bitmap[0], c.left);
    // The guard word behind the bitmap must remain zero.
    EXPECT_EQ(table.t->bitmap[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptMemory, ::testing::ValuesIn(kAccepts),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(AcceptTest, AcceptMemoryReadsAndWritesNoByteBeyondABitmapThatEndsInsideAWord)
{
    // 257 bitmap bytes, held in exactly 24 + 257 bytes of heap: units 2047
    // (the last bit of byte 255), 2051 and 2053 (byte 256, the last) are
    // unaccepted. Address sanitizing sees any access past byte 256.
    std::vector<u8> storage(24 + 257);
    // The byte vector has no slack: 257 bytes are 32 full words and one byte, so a 64-bit access
    // to the last, partial word would leave the allocation.
    efi_unaccepted_memory *t = (efi_unaccepted_memory *)storage.data();
    *t = {1, (u32)kUnit, kBase, 257};
    u8 *bits = storage.data() + 24;
    // Bit 7 of byte 255 is unit 255 * 8 + 7 = 2047. In the next byte 0x28 sets bits 3 and 5, which
    // are units 2048 + 3 and 2048 + 5.
    bits[255] = 0x80;
    bits[256] = 0x28;
    unaccepted_table = t;
    g_platform.snp = true;
    // The range runs to unit 2104, past the 257 * 8 = 2056 units covered, so the bitmap's length
    // has to end the scan and not the range.
    accept_memory(unit(2040), 64 * kUnit);
    EXPECT_EQ(g_platform.snp_calls,
              (std::vector<range>{{unit(2047), unit(2048)}, {unit(2051), unit(2052)}, {unit(2053), unit(2054)}}));
    EXPECT_EQ(bits[255], 0u);
    EXPECT_EQ(bits[256], 0u);
}

TEST_F(AcceptTest, AcceptMemoryWithoutATableDoesNothing)
{
    accept_memory(0, 64 * MiB);
    EXPECT_TRUE(g_platform.snp_calls.empty());
    EXPECT_TRUE(g_platform.tdx_calls.empty());
    // No CPUID call means that the missing table is noticed before the platform is probed.
    EXPECT_EQ(the_fake_cpu().cpuid_calls, 0u);
}

// ---- find_unaccepted_memory_table -------------------------------------------------

// A 64-bit firmware record in boot_params, a system table and a
// configuration table holding what the test gives it.
struct firmware_record {
    // The members refer to one another by address: bp holds the address of st, st that of config's
    // data, and active_boot_params that of bp. A copied or moved record would still point at the
    // old one.
    boot_params bp{};
    efi_system_table_64_t st{};
    std::vector<efi_config_table_64_t> config;
    std::unique_ptr<u64[]> storage{new u64[8]()};
    efi_unaccepted_memory *table = (efi_unaccepted_memory *)storage.get();

    firmware_record(bool with_table)
    {
        *table = {1, (u32)kUnit, 0, 8};
        // An unrelated entry comes first, so the look-up has to compare GUIDs and go past a
        // mismatch to find the table.
        config.push_back({EFI_GUID(0x8868e871, 0xe4f1, 0x11d3, 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81), 0x1234});
        if (with_table)
            config.push_back({UNACCEPTED_MEMORY_TABLE_GUID, (u64)(uptr)table});
        st.nr_tables = config.size();
        // Taken after the last push_back, because growing the vector moves its entries.
        st.tables = (u64)(uptr)config.data();
        bp.efi_info.efi_loader_signature = LOADER_SIG_EFI64;
        bp.efi_info.efi_systab = (u32)(uptr)&st;
        bp.efi_info.efi_systab_hi = (u32)((u64)(uptr)&st >> 32);
        active_boot_params = &bp;
    }
};

TEST_F(AcceptTest, NoFirmwareRecordNoTable)
{
    firmware_record fw(true);
    // The pointers and the table stay valid; the cleared signature alone must make the look-up
    // give up, and without a message.
    fw.bp.efi_info.efi_loader_signature = 0;
    EXPECT_FALSE(find_unaccepted_memory_table());
    EXPECT_EQ(unaccepted_table, nullptr);
    EXPECT_EQ(console_text(), "");
}

TEST_F(AcceptTest, NoConfigurationTableWarnsAndGoesOn)
{
    firmware_record fw(true);
    // With the signature still valid, a null system table address is reported on the console, but
    // the call returns false and does not halt.
    fw.bp.efi_info.efi_systab = fw.bp.efi_info.efi_systab_hi = 0;
    EXPECT_FALSE(find_unaccepted_memory_table());
    EXPECT_EQ(console_text(), "\n\nEFI config table not found.\n\n");
}

TEST_F(AcceptTest, NoTableUnderTheGuidIsSilent)
{
    firmware_record fw(false);
    EXPECT_FALSE(find_unaccepted_memory_table());
    EXPECT_EQ(unaccepted_table, nullptr);
    EXPECT_EQ(console_text(), "");
}

TEST_F(AcceptTest, SoundTableIsUsed)
{
    firmware_record fw(true);
    *fw.table = {1, 0x1000, 0x100000, 8};
    EXPECT_TRUE(find_unaccepted_memory_table());
    EXPECT_EQ(unaccepted_table, fw.table);
    EXPECT_EQ(console_text(), "");
}

struct table_case {
    const char *name;
    // The fields are version, unit size, base and bitmap bytes. The overflow cases just reach
    // 2^64: 2^61 bytes hold 2^64 bits, and 2^40 bytes hold 2^43 bits of 2 MiB each. In the
    // wrapping case 8 bytes cover 64 units, or 128 MiB, from a base 64 MiB below the top of the
    // address space.
    table_header header;
};

// Every table the walks cannot use safely counts as one of an unknown version.
const table_case kUnusable[] = {
    {"version_2", {2, 0x200000, 0, 8}},
    {"version_0", {0, 0x200000, 0, 8}},
    {"unit_0", {1, 0, 0, 8}},
    {"unit_not_a_power_of_two", {1, 0x300000, 0, 8}},
    {"unit_below_4k", {1, 0x800, 0, 8}},
    {"unit_4k_plus_a_page", {1, 0x2000 + 0x1000, 0, 8}},
    {"base_off_a_unit_boundary", {1, 0x200000, 0x1000, 8}},
    {"bit_count_overflows", {1, 0x1000, 0, 1ull << 61}},
    {"coverage_overflows", {1, 0x200000, 0, 1ull << 40}},
    {"coverage_end_wraps", {1, 0x200000, 0ull - 64 * MiB, 8}},
};

void PrintTo(const table_case &c, std::ostream *os) { *os << c.name; }

class UnusableTable : public AcceptTest, public ::testing::WithParamInterface<table_case> {};

TEST_P(UnusableTable, StopsAsAnUnknownVersion)
{
    firmware_record fw(true);
    write_header(fw.table, GetParam().header);
    EXPECT_TRUE(ends_in_halt([] { find_unaccepted_memory_table(); }));
    EXPECT_EQ(console_text(), fatal("Unknown version of unaccepted memory table\n"));
    // The global must still be null after the stop, so a table may be published there only once
    // its header has passed the checks.
    EXPECT_EQ(unaccepted_table, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableTable, ::testing::ValuesIn(kUnusable),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
