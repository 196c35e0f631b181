// The processor check of the setup program: a long-mode processor with the
// features the kernel needs, after the vendor work-arounds that switch on
// features the firmware hid.
#pragma once

#include "lib/types.h"

constexpr int CPU_REQUIRED_LEVEL = 64;

extern const u32 cpu_required_features[22];

// 0 when the processor is fit; -1 after printing what it lacks.
int cpu_requirements_check(void);
// The check and the work-arounds; each out-pointer may be null.
int cpu_level_check(int *level, int *required_level, u32 **missing);
// Recomputes the missing-feature words; bit i set when word i is non-zero.
u32 cpu_missing_features(void);
