// Processor identification and CPUID feature words, collected once per
// build (the decompressor and the real-mode setup program each keep their own
// record).
#pragma once

#include "lib/types.h"

constexpr int CPU_FEATURE_WORD_COUNT = 22;

// Feature numbers: bit N mod 32 of feature word N / 32.
constexpr int X86_FEATURE_FPU = 0;
constexpr int X86_FEATURE_TSC = 4;
constexpr int X86_FEATURE_PAE = 6;
constexpr int X86_FEATURE_CX8 = 8;
constexpr int X86_FEATURE_XMM = 25;
constexpr int X86_FEATURE_XMM2 = 26;
constexpr int X86_FEATURE_LM = 32 + 29;
constexpr int X86_FEATURE_RDRAND = 4 * 32 + 30;

// Flag bits for eflags_bit_toggles.
constexpr unsigned long X86_EFLAGS_AC = 0x40000;
constexpr unsigned long X86_EFLAGS_ID = 0x200000;

struct cpu_feature_record {
    u32 vendor[3];  // CPUID leaf 0 EBX, EDX, ECX: the vendor string in memory order
    s32 level;
    s32 family;
    s32 model;
    u32 flags[CPU_FEATURE_WORD_COUNT];
};
static_assert(sizeof(cpu_feature_record) == 12 + 12 + 4 * CPU_FEATURE_WORD_COUNT);
static_assert(BOOT_OFFSET_OF(cpu_feature_record, level) == 12);
static_assert(BOOT_OFFSET_OF(cpu_feature_record, family) == 16);
static_assert(BOOT_OFFSET_OF(cpu_feature_record, model) == 20);
static_assert(BOOT_OFFSET_OF(cpu_feature_record, flags) == 24);

extern cpu_feature_record cpu_feature_words;
extern u8 features_collected;

// True when inverting the flag bits in mask changes at least one of them;
// the flags register is restored.
bool eflags_bit_toggles(unsigned long mask);
void cpuid_query(u32 leaf, u32 subleaf, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx);
// Fills cpu_feature_words on the first call; later calls return at once.
void collect_cpu_features(void);
#ifndef BOOT_SETUP16
// Collects, then tests feature number n.
bool cpu_feature_present(int n);
#endif
