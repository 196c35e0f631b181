// CPU feature detection: FPU probe, CPUID presence, vendor, family/model and
// the feature words of leaves 1, 7 and 0x80000001.
#include "decompressor/runtime/cpu_features.h"

#include "arch/primitives.h"

// Fills one global record with the processor's identity and feature words, and answers feature
// queries from it. Collection runs once: the FPU is probed first, then CPUID is used if the flags
// register shows that it exists. Feature words that no leaf supplied keep their zero value, so
// their features read as absent.
cpu_feature_record cpu_feature_words;
u8 features_collected;

namespace {

constexpr unsigned long CR0_EM = 1ul << 2;
constexpr unsigned long CR0_TS = 1ul << 3;

// Clears CR0.EM and CR0.TS (the change stays), then sets the FPU bit of word 0
// when FNINIT leaves a zero status word and the default control word.
void probe_fpu(void)
{
    unsigned long cr0 = prim_read_cr0();
    // With either bit set, the x87 store instructions below would raise an exception instead of
    // reporting state.
    if (cr0 & (CR0_EM | CR0_TS))
        prim_write_cr0(cr0 & ~(CR0_EM | CR0_TS));

    // Preset to a value the test rejects, so that a missing FPU, which stores nothing, is not
    // taken for a working one.
    u16 status = 0xffff;
    u16 control = 0xffff;
    prim_fninit();
    prim_fnstsw(&status);
    prim_fnstcw(&control);
    // After FNINIT the control word is 0x037f, and 0x037f & 0x103f is 0x3f.
    if (status == 0 && (control & 0x103f) == 0x3f)
        cpu_feature_words.flags[0] |= 1u << X86_FEATURE_FPU;
}

void collect_standard_leaves(u32 max_leaf)
{
    u32 eax, ebx, ecx, edx;
    if (max_leaf >= 1 && max_leaf <= 0xffff) {
        cpuid_query(1, 0, &eax, &ebx, &ecx, &edx);
        // Replaces the whole word, so the FPU bit set by probe_fpu lasts only where this leaf is
        // not read.
        cpu_feature_words.flags[0] = edx;
        cpu_feature_words.flags[4] = ecx;
        s32 family = (eax >> 8) & 0xf;
        s32 model = (eax >> 4) & 0xf;
        // A signature of 0x906ea gives family 6 and model 0xe + (9 << 4) = 0x9e. The extended
        // family field is not added.
        if (family > 5)
            model += ((eax >> 16) & 0xf) << 4;
        cpu_feature_words.level = family;
        cpu_feature_words.family = family;
        cpu_feature_words.model = model;
    }
    if (max_leaf >= 7) {
        cpuid_query(7, 0, &eax, &ebx, &ecx, &edx);
        cpu_feature_words.flags[16] = ecx;
    }
}

void collect_extended_leaves(void)
{
    u32 eax, ebx, ecx, edx;
    cpuid_query(0x80000000, 0, &eax, &ebx, &ecx, &edx);
    // The upper bound rejects answers that are not an extended leaf number, as may come from
    // processors without these leaves.
    if (eax >= 0x80000001 && eax <= 0x8000ffff) {
        cpuid_query(0x80000001, 0, &eax, &ebx, &ecx, &edx);
        cpu_feature_words.flags[1] = edx;
        cpu_feature_words.flags[6] = ecx;
    }
}

}  // namespace

bool eflags_bit_toggles(unsigned long mask)
{
    unsigned long saved = prim_read_flags();
    unsigned long f0 = prim_read_flags();
    prim_write_flags(f0 ^ mask);
    unsigned long f1 = prim_read_flags();
    prim_write_flags(saved);
    return ((f0 ^ f1) & mask) != 0;
}

void cpuid_query(u32 leaf, u32 subleaf, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
    cpuid_regs r;
    prim_cpuid(leaf, subleaf, &r);
    *eax = r.eax;
    *ebx = r.ebx;
    *ecx = r.ecx;
    *edx = r.edx;
}

void collect_cpu_features(void)
{
    if (features_collected)
        return;
    features_collected = 1;

    probe_fpu();
    if (!eflags_bit_toggles(X86_EFLAGS_ID))
        return;

    u32 max_leaf;
    // The register order puts EBX, EDX, ECX into vendor[0], [1], [2], which is how the string
    // reads in memory.
    cpuid_query(0, 0, &max_leaf, &cpu_feature_words.vendor[0], &cpu_feature_words.vendor[2],
                &cpu_feature_words.vendor[1]);
    collect_standard_leaves(max_leaf);
    collect_extended_leaves();
}

#ifndef BOOT_SETUP16
bool cpu_feature_present(int n)
{
    collect_cpu_features();
    // RDRAND is number 158, which is bit 30 of word 4. n must lie below 32 times the word count.
    return (cpu_feature_words.flags[n >> 5] >> (n & 31)) & 1;
}
#endif
