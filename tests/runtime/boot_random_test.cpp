// The boot random number: seed hash, final mix, and each entropy source
// present or missing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_random.h"
#include "decompressor/runtime/cpu_features.h"
#include "decompressor/runtime/port_io.h"
#include "fakes/fake_cpu.h"

namespace {

// The three inputs pin the multiply-and-fold step. For 1 the product is the multiplier itself with
// a zero high half, so the result shows the constant. For all ones the two halves are bitwise
// complements, and folding them gives all ones again.
TEST(RandomMix, KnownValues)
{
    EXPECT_EQ(random_mix(0), 0u);
    EXPECT_EQ(random_mix(1), 0x5d6008cbf3848dd3u);
    // h * C = C * 2^64 - C: high half C - 1, low half 2^64 - C.
    EXPECT_EQ(random_mix(~0ull), ~0ull);
}

class SeedHash : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(banner, 0, sizeof(banner));
        memset(&bp, 0, sizeof(bp));
    }
    char banner[BUILD_BANNER_SIZE];
    boot_params bp;
};

TEST_F(SeedHash, RotateRightBySevenPerWord)
{
    // Bit 0 of the first word turned right by 40 places ends at bit 64 - 40 = 24. The 512 block
    // words add 512 * 7 = 3584 = 56 * 64, which changes nothing.
    banner[0] = 1;
    // 24 more banner words rotate by 168 = 40 mod 64; 512 block words by a
    // multiple of 64.
    EXPECT_EQ(random_seed_hash(banner, &bp), 1ull << 24);
    // The banner bit is cleared so that the block's last byte is the sole input. In little-endian
    // order it is the top byte of word 511, hence the shift by 56.
    banner[0] = 0;
    ((u8 *)&bp)[4095] = 0x80;  // the last word's top byte, not rotated
    EXPECT_EQ(random_seed_hash(banner, &bp), 0x80ull << 56);
}

// The hash takes 25 banner words of 8 bytes, indexes 0 to 199. Index 200 is where the NUL sits, so
// changing it has no effect, while index 199 is the last byte that counts.
TEST_F(SeedHash, TerminatingNulNeverEntersTheHash)
{
    u64 h = random_seed_hash(banner, &bp);
    banner[200] = 'x';
    EXPECT_EQ(random_seed_hash(banner, &bp), h);
    banner[199] = 'x';
    EXPECT_NE(random_seed_hash(banner, &bp), h);
}

TEST_F(SeedHash, EveryBlockByteCounts)
{
    u64 h = random_seed_hash(banner, &bp);
    // Each flip is undone at the end of its round, so every comparison with h differs in one bit
    // of one byte.
    for (usize off : {0ul, 0x1f1ul, 0x228ul, 2047ul, 4095ul}) {
        ((u8 *)&bp)[off] ^= 1;
        EXPECT_NE(random_seed_hash(banner, &bp), h) << "offset " << off;
        ((u8 *)&bp)[off] ^= 1;
    }
}

// A processor with a chosen set of entropy sources and a scripted i8254.
class BootRandom : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_cpu_reset();
        memset(&cpu_feature_words, 0, sizeof(cpu_feature_words));
        // The flag is cleared with the feature words so that the CPUID values chosen by features()
        // are picked up instead of those of an earlier test.
        features_collected = 0;
        memset(&bp, 0, sizeof(bp));
        ((u8 *)&bp)[0x123] = 0x5a;
        active_boot_params = &bp;
        port_io_use_defaults();
        the_fake_cpu().on_in = [this](u16 port, int) -> u32 {
            if (port != I8254_PORT_COUNTER0)
                return 0xff;
            // The script wraps around, so a single byte can answer any number of reads; the vector
            // must not be empty.
            u32 v = timer_bytes[timer_pos % timer_bytes.size()];
            timer_pos++;
            return v;
        };
    }
    void TearDown() override
    {
        active_boot_params = nullptr;
        port_io_hooks = {};
    }
    void features(bool rdrand, bool tsc)
    {
        // Leaf 0 reports 1 as the highest leaf, which makes leaf 1 readable. There, ECX bit 30
        // announces RDRAND and EDX bit 4 the TSC.
        the_fake_cpu().set_cpuid(0, {1, 0, 0, 0});
        the_fake_cpu().set_cpuid(1, {0x600, 0, rdrand ? 1u << 30 : 0, tsc ? 1u << 4 : 0});
    }
    // Hashes bp as it is at the time of the call, so a test that edits the block gets a different
    // seed afterwards.
    u64 seed() const { return random_seed_hash(build_banner, &bp); }
    unsigned timer_commands() const
    {
        unsigned n = 0;
        for (auto &a : the_fake_cpu().port_log)
            if (a.write && a.port == I8254_PORT_CONTROL && a.value == I8254_CMD_READBACK)
                n++;
        return n;
    }
    boot_params bp;
    // Read-back replies, three bytes per round: status, low, high.
    std::vector<u8> timer_bytes = {0x00, 0x34, 0x12};
    // Index of the next reply byte. Set it to 0 to replay the same timer value from its status
    // byte.
    size_t timer_pos = 0;
};

// With neither processor source, the timer is latched by one command and read as status, low and
// high byte: 0x34 and 0x12 make 0x1234, which is XORed into the seed before the final mix.
TEST_F(BootRandom, TimerOnlyWithoutRdrandAndTsc)
{
    features(false, false);
    EXPECT_EQ(kaslr_get_random_long("Physical"), random_mix(seed() ^ 0x1234));
    std::vector<fake_cpu::port_access> expected = {
        {true, 1, 0x43, 0xc2}, {false, 1, 0x40, 0x00}, {false, 1, 0x40, 0x34}, {false, 1, 0x40, 0x12}};
    ASSERT_EQ(the_fake_cpu().port_log.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(the_fake_cpu().port_log[i].write, expected[i].write);
        EXPECT_EQ(the_fake_cpu().port_log[i].port, expected[i].port);
        EXPECT_EQ(the_fake_cpu().port_log[i].value, expected[i].value);
    }
}

// The purpose string must not influence the number; a changed bit in boot_params must.
TEST_F(BootRandom, SameInputsSameResultWhateverThePurpose)
{
    features(false, false);
    u64 a = kaslr_get_random_long("Physical");
    timer_pos = 0;
    EXPECT_EQ(kaslr_get_random_long("Virtual"), a);
    ((u8 *)&bp)[0xffc] ^= 0x10;
    timer_pos = 0;
    EXPECT_NE(kaslr_get_random_long("Virtual"), a);
}

TEST_F(BootRandom, TimerReadBackRepeatsWhileNullCount)
{
    features(false, false);
    // Status 0x40 has the null-count bit set, so the first two rounds are dropped along with their
    // counts. The third has status 0 and supplies 0x5678.
    timer_bytes = {0x40, 0xaa, 0xbb, 0x40, 0xcc, 0xdd, 0x00, 0x78, 0x56};
    EXPECT_EQ(kaslr_get_random_long("EFI"), random_mix(seed() ^ 0x5678));
    EXPECT_EQ(timer_commands(), 3u);
}

TEST_F(BootRandom, MissingTimerIsGivenUp)
{
    features(false, false);
    timer_bytes = {0xff};  // no timer: every read gives 0xff, null count set
    // After the retry limit the timer contributes nothing, not even 0xffff, so the result is the
    // mixed seed alone.
    EXPECT_EQ(kaslr_get_random_long("Physical"), random_mix(seed()));
    EXPECT_EQ(timer_commands(), I8254_READBACK_LIMIT);
}

TEST_F(BootRandom, EmptyPortTableSkipsTheTimer)
{
    // The EFI road: nothing fills port_io_hooks.
    port_io_hooks = {};
    features(false, false);
    EXPECT_EQ(kaslr_get_random_long("EFI"), random_mix(seed()));
    EXPECT_TRUE(the_fake_cpu().port_log.empty());
}

TEST_F(BootRandom, RdrandWithoutTscLeavesTheTimerAlone)
{
    features(true, false);
    the_fake_cpu().rdrand_values = {0x0123456789abcdefull};
    // Nine failures are still within the ten attempts of one call. Once RDRAND delivers, the timer
    // is left alone even though there is no TSC.
    the_fake_cpu().rdrand_fail_first = 9;  // the tenth attempt succeeds
    EXPECT_EQ(kaslr_get_random_long("Physical"), random_mix(seed() ^ 0x0123456789abcdefull));
    EXPECT_EQ(the_fake_cpu().rdrand_calls, 10u);
    EXPECT_TRUE(the_fake_cpu().port_log.empty());
}

TEST_F(BootRandom, RdrandFailingTenTimesWithTscMixesTscOnly)
{
    features(true, true);
    // This value would show up in the result if a failed RDRAND were mixed in.
    the_fake_cpu().rdrand_values = {0x1111};
    the_fake_cpu().rdrand_fail_first = 10;
    the_fake_cpu().tsc = 0xfedcba9876543210ull;
    EXPECT_EQ(kaslr_get_random_long("Virtual"), random_mix(seed() ^ 0xfedcba9876543210ull));
    EXPECT_EQ(the_fake_cpu().rdrand_calls, 10u);
    EXPECT_TRUE(the_fake_cpu().port_log.empty());
}

// The timer is a last resort: it is read when neither RDRAND nor the TSC has contributed, whether
// RDRAND is absent or keeps failing.
TEST_F(BootRandom, RdrandFailingTenTimesWithoutTscFallsBackToTheTimer)
{
    features(true, false);
    the_fake_cpu().rdrand_fail_first = 10;
    EXPECT_EQ(kaslr_get_random_long("Physical"), random_mix(seed() ^ 0x1234));
    EXPECT_EQ(timer_commands(), 1u);
}

TEST_F(BootRandom, RdrandAndTscBothMixed)
{
    features(true, true);
    // The two values share no set bits, so leaving either one out would change the input to the
    // mix.
    the_fake_cpu().rdrand_values = {0xf0f0};
    the_fake_cpu().tsc = 0x0f0f0000;
    EXPECT_EQ(kaslr_get_random_long("Physical"), random_mix(seed() ^ 0xf0f0 ^ 0x0f0f0000));
    EXPECT_EQ(the_fake_cpu().rdrand_calls, 1u);
}

TEST_F(BootRandom, BannerFillsItsSize)
{
    // The text must reach the last byte before the NUL; a shorter banner would fail here.
    EXPECT_EQ(strlen(build_banner), BUILD_BANNER_SIZE - 1);
}

}  // namespace
