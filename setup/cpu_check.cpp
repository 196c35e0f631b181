// Processor requirements check with the AMD, Centaur and Transmeta
// work-arounds and the report of what is missing.
#include "setup/cpu_check.h"

#include "arch/primitives.h"
#include "decompressor/runtime/cpu_features.h"
#include "setup/tty.h"

const u32 cpu_required_features[CPU_FEATURE_WORD_COUNT] = {
    0x07008169,  // fpu pse msr pae cx8 cmov fxsr sse sse2
    0x20000000,  // lm
};

namespace {

u32 missing_words[CPU_FEATURE_WORD_COUNT];
char level_name_buffer[6];

// Entries {word, bit, name, NUL}, sorted by (word, bit), ending with {21, 31, ""}.
const char cpu_feature_names[] =
    "\x00" "\x00" "fpu\0"
    "\x00" "\x03" "pse\0"
    "\x00" "\x05" "msr\0"
    "\x00" "\x06" "pae\0"
    "\x00" "\x08" "cx8\0"
    "\x00" "\x0f" "cmov\0"
    "\x00" "\x18" "fxsr\0"
    "\x00" "\x19" "sse\0"
    "\x00" "\x1a" "sse2\0"
    "\x01" "\x1d" "lm\0"
    "\x03" "\x14" "nopl\0"
    "\x15" "\x1f" "";

constexpr u32 FEATURE_LM_WORD1 = 1u << 29;
constexpr u32 SSE_BITS = 0x06000000;
constexpr u32 CX8_BIT = 0x00000100;
constexpr u32 MSR_AMD_HWCR_SSE = 0xc0010015;
constexpr u32 MSR_CENTAUR_FCR = 0x1107;
constexpr u32 MSR_TRANSMETA_CPUID_MASK = 0x80860004;

bool vendor_is(u32 ebx, u32 edx, u32 ecx)
{
    const u32 *v = cpu_feature_words.vendor;
    return v[0] == ebx && v[1] == edx && v[2] == ecx;
}

// Steps 1, 2 and 4 of the check: a fresh collection of the feature words,
// the level from the AC flag and the family, 64 for a long-mode processor.
void collect_level_and_features(void)
{
    for (u32 &w : cpu_feature_words.flags)
        w = 0;
    cpu_feature_words.level = 3;
    if (eflags_bit_toggles(X86_EFLAGS_AC))
        cpu_feature_words.level = 4;
    features_collected = 0;
    collect_cpu_features();
}

void long_mode_level(void)
{
    if (cpu_feature_words.flags[1] & FEATURE_LM_WORD1)
        cpu_feature_words.level = CPU_REQUIRED_LEVEL;
}

// At most one work-around, for a processor whose missing features are all in
// word 0; returns the recomputed missing mask.
u32 run_workaround(u32 err)
{
    if (err != 1)
        return err;
    u32 missing0 = missing_words[0];

    if (!(missing0 & ~SSE_BITS) && vendor_is(0x68747541, 0x69746e65, 0x444d4163)) {
        // AuthenticAMD: SSE disabled in the hardware configuration register.
        u64 v = prim_rdmsr(MSR_AMD_HWCR_SSE);
        v &= ~(u64)(1u << 15);
        prim_wrmsr(MSR_AMD_HWCR_SSE, v);
        // The feature words must be read again: the old snapshot still lacks
        // SSE. A fresh collection resets the level to the family, so the
        // long-mode step runs again too.
        collect_level_and_features();
        long_mode_level();
        return cpu_missing_features();
    }
    if (!(missing0 & ~CX8_BIT) && vendor_is(0x746e6543, 0x48727561, 0x736c7561) &&
        cpu_feature_words.model >= 6) {
        // CentaurHauls: CX8 hidden by the feature control register.
        u64 v = prim_rdmsr(MSR_CENTAUR_FCR);
        v |= 0x82;
        prim_wrmsr(MSR_CENTAUR_FCR, v);
        cpu_feature_words.flags[0] |= CX8_BIT;
        return cpu_missing_features();
    }
    if (vendor_is(0x756e6547, 0x54656e69, 0x3638784d)) {
        // GenuineTMx86: leaf 1 read with every feature unmasked.
        u64 saved = prim_rdmsr(MSR_TRANSMETA_CPUID_MASK);
        prim_wrmsr(MSR_TRANSMETA_CPUID_MASK, (saved & 0xffffffff00000000ull) | 0xffffffffu);
        cpuid_regs r;
        prim_cpuid(1, 0, &r);
        cpu_feature_words.flags[0] = r.edx;
        prim_wrmsr(MSR_TRANSMETA_CPUID_MASK, saved);
        return cpu_missing_features();
    }
    return err;
}

const char *level_name(int level)
{
    if (level == CPU_REQUIRED_LEVEL)
        return "x86-64";
    if (level == 15)
        level = 6;
    char *p = level_name_buffer;
    *p++ = 'i';
    if (level >= 10)
        *p++ = (char)('0' + (level / 10) % 10);
    *p++ = (char)('0' + level % 10);
    *p++ = '8';
    *p++ = '6';
    *p = 0;
    return level_name_buffer;
}

void print_missing_features(const u32 *missing)
{
    tty_puts("This kernel requires the following features not present on the CPU:\n");
    const u8 *entry = (const u8 *)cpu_feature_names;
    for (int i = 0; i < CPU_FEATURE_WORD_COUNT; i++) {
        for (int j = 0; j < 32; j++) {
            if (entry[0] < i || (entry[0] == i && entry[1] < j)) {
                const u8 *name = entry + 2;
                while (*name)
                    name++;
                entry = name + 1;
            }
            if (!((missing[i] >> j) & 1))
                continue;
            if (entry[0] == i && entry[1] == j && entry[2])
                tty_printf("%s ", (const char *)entry + 2);
            else
                tty_printf("%d:%d ", i, j);
        }
    }
    tty_putc('\n');
}

}  // namespace

u32 cpu_missing_features(void)
{
    u32 mask = 0;
    for (int i = 0; i < CPU_FEATURE_WORD_COUNT; i++) {
        missing_words[i] = cpu_required_features[i] & ~cpu_feature_words.flags[i];
        if (missing_words[i])
            mask |= 1u << i;
    }
    return mask;
}

int cpu_level_check(int *level, int *required_level, u32 **missing)
{
    collect_level_and_features();
    u32 err = cpu_missing_features();
    long_mode_level();
    err = run_workaround(err);

    if (missing)
        *missing = err ? missing_words : nullptr;
    if (level)
        *level = cpu_feature_words.level;
    if (required_level)
        *required_level = CPU_REQUIRED_LEVEL;
    return (cpu_feature_words.level < CPU_REQUIRED_LEVEL || err) ? -1 : 0;
}

int cpu_requirements_check(void)
{
    int level, required;
    u32 *missing;
    cpu_level_check(&level, &required, &missing);
    if (level < required) {
        tty_printf("This kernel requires an %s CPU, ", level_name(required));
        tty_printf("but only detected an %s CPU.\n", level_name(level));
        return -1;
    }
    if (missing) {
        print_missing_features(missing);
        return -1;
    }
    return 0;
}
