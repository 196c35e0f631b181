// Feature collection on a few fake processors.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "decompressor/runtime/cpu_features.h"
#include "fakes/fake_cpu.h"

namespace {

// CPUID leaf 0 spreads the vendor string over EBX, EDX and ECX in that order, four characters in
// each register with the lowest byte first. The arrays keep this order so that they match the
// string in memory.
constexpr u32 INTEL[3] = {0x756e6547, 0x49656e69, 0x6c65746e};  // EBX EDX ECX
constexpr u32 AMD[3] = {0x68747541, 0x69746e65, 0x444d4163};

// Builds the leaf 1 signature with stepping 3: model in bits 4-7, family in bits 8-11, extended
// model from bit 16. For (6, 14, 1) it gives 0x106e3. No extended family is set, so family must
// fit in four bits.
u32 leaf1_eax(u32 family, u32 model, u32 ext_model)
{
    return ext_model << 16 | family << 8 | model << 4 | 0x3;
}

class CpuFeatures : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_cpu_reset();
        // The record and its collected flag are globals that outlive a test. Both are cleared, or
        // a later test would see the earlier processor's snapshot.
        memset(&cpu_feature_words, 0, sizeof(cpu_feature_words));
        features_collected = 0;
    }
    // set_cpuid takes EAX, EBX, ECX, EDX, while the arrays hold EBX, EDX, ECX; hence v[2] comes
    // before v[1].
    void vendor(u32 max_leaf, const u32 v[3]) { cpu().set_cpuid(0, {max_leaf, v[0], v[2], v[1]}); }
    static fake_cpu &cpu() { return the_fake_cpu(); }
    static const cpu_feature_record &rec() { return cpu_feature_words; }
};

TEST_F(CpuFeatures, IntelLongModeProcessor)
{
    vendor(0x16, INTEL);
    // Extended model 1 and model 14 combine to 0x1e. ECX carries bit 30, the RDRAND flag tested
    // below.
    cpu().set_cpuid(1, {leaf1_eax(6, 14, 1), 0, 0x40000000 | 0x1, 0x178bfbff});
    cpu().set_cpuid(7, 0, {0, 0, 0x00400004, 0});
    // Subleaf 1 holds a different ECX, so a query with the wrong subleaf would show up in word 16.
    cpu().set_cpuid(7, 1, {0, 0, 0xdead, 0});
    cpu().set_cpuid(0x80000000, {0x80000008, 0, 0, 0});
    cpu().set_cpuid(0x80000001, {0, 0, 0x121, 0x2c100800});
    collect_cpu_features();

    EXPECT_EQ(memcmp(rec().vendor, "GenuineIntel", 12), 0);
    EXPECT_EQ(rec().family, 6);
    EXPECT_EQ(rec().level, 6);
    EXPECT_EQ(rec().model, 0x1e);
    EXPECT_EQ(rec().flags[0], 0x178bfbffu);
    EXPECT_EQ(rec().flags[4], 0x40000001u);
    EXPECT_EQ(rec().flags[16], 0x00400004u);
    EXPECT_EQ(rec().flags[1], 0x2c100800u);
    EXPECT_EQ(rec().flags[6], 0x121u);
    // No leaf used by the collection feeds these words, so they must keep the zeros from SetUp.
    for (int w : {2, 3, 5, 7, 8, 15, 17, 21})
        EXPECT_EQ(rec().flags[w], 0u) << "word " << w;
    EXPECT_TRUE(cpu_feature_present(X86_FEATURE_RDRAND));
    EXPECT_TRUE(cpu_feature_present(X86_FEATURE_LM));
    EXPECT_TRUE(cpu_feature_present(X86_FEATURE_TSC));
}

TEST_F(CpuFeatures, AmdProcessor)
{
    vendor(0xd, AMD);
    // Family 0xf also uses the extended model: 0x6 and 0xb make 0x6b. Bit 30 of ECX is clear here,
    // so RDRAND must be reported absent.
    cpu().set_cpuid(1, {leaf1_eax(0xf, 0xb, 0x6), 0, 0x00802009, 0x178bfbff});
    cpu().set_cpuid(0x80000000, {0x80000020, 0, 0, 0});
    cpu().set_cpuid(0x80000001, {0, 0, 0x75c237ff, 0x2fd3fbff});
    collect_cpu_features();

    EXPECT_EQ(memcmp(rec().vendor, "AuthenticAMD", 12), 0);
    EXPECT_EQ(rec().family, 0xf);
    EXPECT_EQ(rec().model, 0x6b);
    EXPECT_EQ(rec().flags[6], 0x75c237ffu);
    EXPECT_TRUE(cpu_feature_present(X86_FEATURE_LM));
    EXPECT_FALSE(cpu_feature_present(X86_FEATURE_RDRAND));
}

TEST_F(CpuFeatures, ProcessorWithoutLongMode)
{
    // Family 5: the extended model is ignored; the extended leaves stop at
    // 0x80000000 (outside 0x80000001..0x8000ffff), so words 1 and 6 stay 0.
    vendor(1, INTEL);
    cpu().set_cpuid(1, {leaf1_eax(5, 2, 0xf), 0, 0, 0x000003bf});
    // This leaf and 0x80000001 below answer with all bits set although the processor does not
    // announce them, so a read without the range check would be visible.
    cpu().set_cpuid(7, 0, {0, 0, 0xffffffff, 0});
    cpu().set_cpuid(0x80000000, {0x80000000, 0, 0, 0});
    cpu().set_cpuid(0x80000001, {0, 0, 0xffffffff, 0xffffffff});
    collect_cpu_features();

    EXPECT_EQ(rec().family, 5);
    EXPECT_EQ(rec().model, 2);
    EXPECT_EQ(rec().flags[1], 0u);
    EXPECT_EQ(rec().flags[6], 0u);
    EXPECT_EQ(rec().flags[16], 0u) << "leaf 7 read with highest leaf 1";
    EXPECT_FALSE(cpu_feature_present(X86_FEATURE_LM));
    EXPECT_FALSE(cpu_feature_present(X86_FEATURE_PAE));
}

// The two leaves are guarded differently. Leaf 1 is read only while the highest leaf is in
// 1..0xffff, so family, model and word 4 stay 0 for 0x10000; leaf 7 needs only a highest leaf of
// at least 7.
TEST_F(CpuFeatures, HighestLeafAboveFfffSkipsLeafOneButReadsLeafSeven)
{
    vendor(0x10000, INTEL);
    cpu().set_cpuid(1, {leaf1_eax(6, 1, 0), 0, 0xffffffff, 0xffffffff});
    cpu().set_cpuid(7, 0, {0, 0, 0x55, 0});
    collect_cpu_features();
    EXPECT_EQ(rec().family, 0);
    EXPECT_EQ(rec().model, 0);
    EXPECT_EQ(rec().flags[4], 0u);
    EXPECT_EQ(rec().flags[16], 0x55u);
    EXPECT_EQ(rec().flags[0], 1u) << "FPU bit of the probe stays";
}

// The vendor string comes from leaf 0 itself, so it is recorded even when leaf 1 is out of range.
TEST_F(CpuFeatures, HighestLeafZeroSkipsLeafOne)
{
    vendor(0, INTEL);
    cpu().set_cpuid(1, {leaf1_eax(6, 1, 0), 0, 0xffffffff, 0xffffffff});
    collect_cpu_features();
    EXPECT_EQ(rec().family, 0);
    EXPECT_EQ(rec().flags[4], 0u);
    EXPECT_EQ(memcmp(rec().vendor, "GenuineIntel", 12), 0);
}

// Leaf 1 EDX is assigned to word 0, not merged: the probe's bit 0 disappears and the word is 0x10
// rather than 0x11.
TEST_F(CpuFeatures, CpuidFpuBitReplacesTheProbe)
{
    vendor(1, INTEL);
    cpu().set_cpuid(1, {leaf1_eax(6, 1, 0), 0, 0, 0x10});  // FPU bit clear
    collect_cpu_features();
    EXPECT_EQ(rec().flags[0], 0x10u);
}

// control is the FPU control word the fake reports after initialisation, and word0 the expected
// first feature word, where only the FPU bit can be set.
struct probe_case {
    bool fpu;
    u16 control;
    u32 word0;
};

class NoCpuid : public CpuFeatures, public ::testing::WithParamInterface<probe_case> {};

TEST_P(NoCpuid, FpuProbeOnly)
{
    const probe_case &c = GetParam();
    // An ID flag that cannot be changed is how a processor without CPUID is recognised. Leaf 0 is
    // still filled in below, so the zero call count proves that the instruction was not used.
    cpu().flags_fixed = X86_EFLAGS_ID;
    cpu().fpu_present = c.fpu;
    cpu().fpu_control_after_init = c.control;
    vendor(0xd, INTEL);
    collect_cpu_features();
    EXPECT_EQ(rec().flags[0], c.word0);
    EXPECT_EQ(cpu().cpuid_calls, 0u);
    EXPECT_EQ(rec().vendor[0], 0u);
    EXPECT_EQ(rec().family, 0);
}

// A present FPU is not enough: the third case has one, but bit 12 of its control word is set as
// well (0x137f against 0x37f), and the probe rejects it.
INSTANTIATE_TEST_SUITE_P(Cases, NoCpuid,
                         ::testing::Values(probe_case{true, 0x37f, 1},
                                           probe_case{false, 0x37f, 0},
                                           probe_case{true, 0x137f, 0}));

// EM and TS make FPU instructions trap, so both must be cleared before FNINIT runs. Removing 0x4
// and 0x8 from 0x1d leaves 0x11.
TEST_F(CpuFeatures, FpuProbeClearsEmAndTs)
{
    cpu().cr0 = 0x1d;  // PE, EM, TS, ET
    collect_cpu_features();
    EXPECT_EQ(cpu().cr0, 0x11ul);
    EXPECT_EQ(cpu().fninit_count, 1u);
}

// With EM and TS already clear, CR0 is not written at all.
TEST_F(CpuFeatures, FpuProbeLeavesCleanCr0Alone)
{
    cpu().cr0 = 0x11;
    collect_cpu_features();
    EXPECT_EQ(cpu().cr0_writes, 0u);
}

// The first query triggers the collection. The leaf is then changed to drop RDRAND, but later
// queries and an explicit collection must keep answering from the snapshot without another CPUID.
// Leaf 7 is skipped because the highest leaf is 1, and 0x80000001 because no extended range is
// announced.
TEST_F(CpuFeatures, SnapshotIsTakenOnce)
{
    vendor(1, INTEL);
    cpu().set_cpuid(1, {leaf1_eax(6, 1, 0), 0, 0x40000000, 0});
    EXPECT_TRUE(cpu_feature_present(X86_FEATURE_RDRAND));
    unsigned calls = cpu().cpuid_calls;
    cpu().set_cpuid(1, {leaf1_eax(6, 1, 0), 0, 0, 0});
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(cpu_feature_present(X86_FEATURE_RDRAND));
    collect_cpu_features();
    EXPECT_EQ(cpu().cpuid_calls, calls);
    EXPECT_EQ(calls, 3u);  // leaves 0, 1 and 0x80000000
}

// The function reports true if at least one bit of the mask can change, so AC together with the
// fixed ID still succeeds. The flags must end up as they were, since the toggling is only a test.
TEST_F(CpuFeatures, EflagsToggleRestoresFlags)
{
    cpu().flags = 0x246;
    cpu().flags_fixed = X86_EFLAGS_ID;
    EXPECT_FALSE(eflags_bit_toggles(X86_EFLAGS_ID));
    EXPECT_TRUE(eflags_bit_toggles(X86_EFLAGS_AC));
    EXPECT_TRUE(eflags_bit_toggles(X86_EFLAGS_AC | X86_EFLAGS_ID));
    EXPECT_EQ(cpu().flags, 0x246ul);
}

TEST_F(CpuFeatures, CpuidQueryPassesLeafAndSubleaf)
{
    // Subleaf 0 has an answer of its own, so a query that dropped the subleaf would return 1 to 4.
    cpu().set_cpuid(0x21, 0, {1, 2, 3, 4});
    cpu().set_cpuid(0x21, 5, {5, 6, 7, 8});
    u32 a, b, c, d;
    cpuid_query(0x21, 5, &a, &b, &c, &d);
    EXPECT_EQ((std::array<u32, 4>{a, b, c, d}), (std::array<u32, 4>{5, 6, 7, 8}));
}

}  // namespace
