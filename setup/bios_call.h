// BIOS services of the real-mode setup program: the register block that
// every call takes and returns, the call itself, and the small keyboard and
// clock services built on it.
#pragma once

#include "lib/types.h"

// Register block of a BIOS call. The 16-bit and 8-bit views are the low
// parts of the 32-bit members, as on the processor.
struct BOOT_PACKED bios_regs {
    union { u32 edi; u16 di; };
    union { u32 esi; u16 si; };
    union { u32 ebp; u16 bp; };
    u32 _esp;  // ignored on input
    union { u32 ebx; u16 bx; struct { u8 bl, bh; }; };
    union { u32 edx; u16 dx; struct { u8 dl, dh; }; };
    union { u32 ecx; u16 cx; struct { u8 cl, ch; }; };
    union { u32 eax; u16 ax; struct { u8 al, ah; }; };
    u16 gs;
    u16 fs;
    u16 es;
    u16 ds;
    u32 eflags;
};
static_assert(sizeof(bios_regs) == 44, "bios_regs size");
static_assert(BOOT_OFFSET_OF(bios_regs, ebx) == 16, "bios_regs.ebx offset");
static_assert(BOOT_OFFSET_OF(bios_regs, eax) == 28, "bios_regs.eax offset");
static_assert(BOOT_OFFSET_OF(bios_regs, gs) == 32, "bios_regs.gs offset");
static_assert(BOOT_OFFSET_OF(bios_regs, ds) == 38, "bios_regs.ds offset");
static_assert(BOOT_OFFSET_OF(bios_regs, eflags) == 40, "bios_regs.eflags offset");

constexpr u32 X86_EFLAGS_CF = 0x0001;
constexpr u32 X86_EFLAGS_ZF = 0x0040;

extern "C" {
// Software interrupt int_no with every register of *in; afterwards (when out
// is not null) the registers the handler left. The caller's registers, FS,
// GS and flags come back; DS and ES are the setup segment again. in and out
// may be the same block. realmode_entry.S in the setup program; the scripted
// BIOS in host tests.
void bios_int_call(u8 int_no, const bios_regs *in, bios_regs *out);
}

// Zeroes *r; ds, es = DS; fs, gs = FS, GS; eflags = carry set (interrupts
// off), so that a service that leaves the carry untouched reads as failed.
void bios_regs_init(bios_regs *r);

// A service that takes only AX: *r is set up by bios_regs_init, AX = ax,
// and the interrupt called; *r then holds the registers the handler left.
void bios_call_ax(u8 int_no, u16 ax, bios_regs *r);

// Keyboard and clock services.
int bios_key_waiting(void);
int bios_read_key(void);
void bios_drain_keyboard(void);
u8 bios_rtc_seconds(void);
// A key stroke, or 0 after 30 changes of the RTC seconds without one.
int read_key_with_timeout(void);

// Writes 0 to port 0x80 through port_io_hooks: the delay between accesses to
// slow devices.
void port80_delay(void);
