// Real-mode operations of the setup program that have no place in the
// shared primitive layer: segment registers, far memory through FS and GS,
// the halt loop, the descriptor-table loads and the far calls and jumps.
// FS is loaded with the primitive layer's prim_set_fs (arch/primitives.h).
// In the setup program they are inline assembly or routines of
// realmode_entry.S; host builds (BOOT_HOST) link the scripted machine under
// tests/fakes/fake_bios instead, so the very same callers run in unit tests.
#pragma once

#include "arch/primitives.h"
#include "lib/types.h"

// Operand of LGDT/LIDT in real mode: limit, then a 32-bit linear base.
struct BOOT_PACKED rm_desc_ptr {
    u16 limit;
    u32 base;
};
static_assert(sizeof(rm_desc_ptr) == 6, "rm_desc_ptr layout");

extern "C" {
// Offset 0 of the setup segment: an absolute symbol at 0 in the setup
// program, a simulated 64 KiB segment in host tests. Offsets in the
// segment (boot sector words, the setup header, heap buffers) are reached
// as setup_segment_start + offset.
extern u8 setup_segment_start[];

// HLT in an endless loop.
BOOT_NORETURN void realmode_halt(void);
// The switch to protected mode (realmode_entry.S): ESI = bp, far jump to the
// 32-bit trampoline, which jumps to entry.
BOOT_NORETURN void enter_pm32_stub(u32 entry, u32 boot_params_linear);
// Far call to segment:offset (offset in the low half, segment in the high).
void realmode_far_call(u32 seg_off);
}

#ifdef BOOT_HOST

extern "C" {
// Offset in the setup segment of an object of the setup program (what a
// BIOS call receives in DI, SI or BX); the host fake hands out offsets that
// its BIOS maps back to the object.
u16 setup_offset(const void *p);
u16 rm_read_ds(void);
u16 rm_read_fs(void);
u16 rm_read_gs(void);
u32 rm_read_sp(void);
void rm_set_gs(u16 seg);
u32 rm_fs_read32(u16 off);
void rm_fs_write32(u16 off, u32 v);
u32 rm_gs_read32(u16 off);
u8 rm_fs_read8(u16 off);
void rm_fs_write8(u16 off, u8 v);
void rm_sti(void);
void rm_lidt(const rm_desc_ptr *p);
void rm_lgdt(const rm_desc_ptr *p);
}

#else

static inline u16 setup_offset(const void *p) { return (u16)(uptr)p; }
static inline u16 rm_read_ds(void)
{
    u16 v;
    asm volatile("movw %%ds, %0" : "=rm"(v));
    return v;
}
static inline u16 rm_read_fs(void)
{
    u16 v;
    asm volatile("movw %%fs, %0" : "=rm"(v));
    return v;
}
static inline u16 rm_read_gs(void)
{
    u16 v;
    asm volatile("movw %%gs, %0" : "=rm"(v));
    return v;
}
static inline u32 rm_read_sp(void)
{
    u32 v;
    asm volatile("movl %%esp, %0" : "=rm"(v));
    return v;
}
static inline void rm_set_gs(u16 seg) { asm volatile("movw %0, %%gs" : : "rm"(seg) : "memory"); }
// Far accesses address with a register holding the 16-bit offset (the
// upper half zero).
static inline u32 rm_fs_read32(u16 off)
{
    u32 v;
    asm volatile("movl %%fs:(%1), %0" : "=r"(v) : "r"((u32)off) : "memory");
    return v;
}
static inline void rm_fs_write32(u16 off, u32 v)
{
    asm volatile("movl %0, %%fs:(%1)" : : "r"(v), "r"((u32)off) : "memory");
}
static inline u32 rm_gs_read32(u16 off)
{
    u32 v;
    asm volatile("movl %%gs:(%1), %0" : "=r"(v) : "r"((u32)off) : "memory");
    return v;
}
// Unlike prim_fs_read8 the offset is in a register, so that constant
// offsets (BIOS data area fields) compile without a bounds warning.
static inline u8 rm_fs_read8(u16 off)
{
    u8 v;
    asm volatile("movb %%fs:(%1), %0" : "=q"(v) : "r"((u32)off) : "memory");
    return v;
}
static inline void rm_fs_write8(u16 off, u8 v)
{
    asm volatile("movb %0, %%fs:(%1)" : : "q"(v), "r"((u32)off) : "memory");
}
static inline void rm_sti(void) { asm volatile("sti" ::: "memory"); }
static inline void rm_lidt(const rm_desc_ptr *p) { asm volatile("lidtl %0" : : "m"(*p)); }
static inline void rm_lgdt(const rm_desc_ptr *p) { asm volatile("lgdtl %0" : : "m"(*p)); }

#endif
