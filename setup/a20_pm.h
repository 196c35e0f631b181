// The A20 gate and the switch to 32-bit protected mode.
#pragma once

#include "lib/types.h"

constexpr int A20_TEST_SHORT = 32;
constexpr int A20_TEST_LONG = 0x200000;
constexpr int A20_ENABLE_LOOPS = 255;
constexpr int KBC_DRAIN_POLLS = 100000;
constexpr int KBC_MISSING_READS = 32;

extern int a20_long_test_rounds;  // A20_TEST_LONG

int a20_wraparound_test(int rounds);
int kbc_drain(void);
int a20_gate_enable(void);
BOOT_NORETURN void protected_mode_enter(void);

// The boot GDT and the null IDT pointer.
extern const u64 boot_gdt[5];
