// The register frame that the boot exception entries build on the stack and
// that their handlers read and write. Whatever a handler stores here is what
// the entry restores before IRETQ.
#pragma once

#include "lib/types.h"

struct pt_regs {
    u64 r15;
    u64 r14;
    u64 r13;
    u64 r12;
    u64 bp;
    u64 bx;
    u64 r11;
    u64 r10;
    u64 r9;
    u64 r8;
    u64 ax;
    u64 cx;
    u64 dx;
    u64 si;
    u64 di;
    u64 orig_ax; // the processor's error code (0 for the NMI)
    // Pushed by the processor.
    u64 ip;
    u64 cs;
    u64 flags;
    u64 sp;
    u64 ss;
};
static_assert(sizeof(pt_regs) == 21 * 8, "pt_regs size");
static_assert(BOOT_OFFSET_OF(pt_regs, bp) == 0x20, "pt_regs.bp");
static_assert(BOOT_OFFSET_OF(pt_regs, ax) == 0x50, "pt_regs.ax");
static_assert(BOOT_OFFSET_OF(pt_regs, di) == 0x70, "pt_regs.di");
static_assert(BOOT_OFFSET_OF(pt_regs, orig_ax) == 0x78, "pt_regs.orig_ax");
static_assert(BOOT_OFFSET_OF(pt_regs, ip) == 0x80, "pt_regs.ip");
static_assert(BOOT_OFFSET_OF(pt_regs, ss) == 0xa0, "pt_regs.ss");
