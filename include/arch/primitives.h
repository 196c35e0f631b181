// Processor primitives: the one layer between image code and the raw
// instructions. In the image every primitive is a short inline-assembly
// routine; host builds (BOOT_HOST) link the scriptable fakes under
// tests/fakes instead, so the very same callers run in unit tests.
#pragma once

#include "lib/types.h"

struct cpuid_regs {
    u32 eax, ebx, ecx, edx;
};

// Operand of LIDT/LGDT in 64-bit mode: limit, then the table's address.
struct desc_ptr {
    u16 size;
    u64 address;
} BOOT_PACKED;
static_assert(sizeof(desc_ptr) == 10, "desc_ptr layout");

#ifdef BOOT_HOST

extern "C" {
void prim_cpuid(u32 leaf, u32 subleaf, cpuid_regs *out);
unsigned long prim_read_cr0(void);
unsigned long prim_read_cr3(void);
unsigned long prim_read_cr4(void);
void prim_write_cr3(unsigned long value);
u64 prim_rdmsr(u32 msr);
void prim_wrmsr(u32 msr, u64 value);
bool prim_rdrand(unsigned long *value);
u64 prim_rdtsc(void);
void prim_hlt(void);
void prim_pause(void);
void prim_cli(void);
u8 prim_inb(u16 port);
u16 prim_inw(u16 port);
u32 prim_inl(u16 port);
void prim_outb(u8 value, u16 port);
void prim_outw(u16 value, u16 port);
void prim_outl(u32 value, u16 port);
// CR0 write, the flags register, the x87 initialisation probe and byte reads
// through the FS segment (real-mode setup program).
void prim_write_cr0(unsigned long value);
unsigned long prim_read_flags(void);
void prim_write_flags(unsigned long value);
void prim_fninit(void);
void prim_fnstsw(u16 *status);
void prim_fnstcw(u16 *control);
void prim_set_fs(u16 segment);
u8 prim_fs_read8(u32 offset);
// Page-fault address, IDT load, store fence and cache-line flush (boot page
// tables and interrupt tables).
unsigned long prim_read_cr2(void);
void prim_lidt(const desc_ptr *dt);
void prim_mfence(void);
void prim_clflush(const volatile void *line);
// CR4 write, GDT load and data-segment reload, and the call of a copied
// paging trampoline (paging-depth switch).
void prim_write_cr4(unsigned long value);
void prim_lgdt(const desc_ptr *dt);
void prim_load_data_segments(u16 selector);
void prim_call_paging_trampoline(const void *code, u64 root);
}

#else

static inline void prim_cpuid(u32 leaf, u32 subleaf, cpuid_regs *out)
{
    asm volatile("cpuid"
                 : "=a"(out->eax), "=b"(out->ebx), "=c"(out->ecx), "=d"(out->edx)
                 : "0"(leaf), "2"(subleaf));
}

static inline unsigned long prim_read_cr0(void)
{
    unsigned long v;
    asm volatile("mov %%cr0, %0" : "=r"(v));
    return v;
}

static inline unsigned long prim_read_cr3(void)
{
    unsigned long v;
    asm volatile("mov %%cr3, %0" : "=r"(v));
    return v;
}

static inline unsigned long prim_read_cr4(void)
{
    unsigned long v;
    asm volatile("mov %%cr4, %0" : "=r"(v));
    return v;
}

static inline void prim_write_cr3(unsigned long value)
{
    asm volatile("mov %0, %%cr3" : : "r"(value) : "memory");
}

static inline u64 prim_rdmsr(u32 msr)
{
    u32 lo, hi;
    asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
    return ((u64)hi << 32) | lo;
}

static inline void prim_wrmsr(u32 msr, u64 value)
{
    asm volatile("wrmsr" : : "c"(msr), "a"((u32)value), "d"((u32)(value >> 32)) : "memory");
}

static inline bool prim_rdrand(unsigned long *value)
{
    bool ok;
    asm volatile("rdrand %0; setc %1" : "=r"(*value), "=qm"(ok) : : "cc");
    return ok;
}

static inline u64 prim_rdtsc(void)
{
    u32 lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return ((u64)hi << 32) | lo;
}

static inline void prim_hlt(void) { asm volatile("hlt" ::: "memory"); }
static inline void prim_pause(void) { asm volatile("pause" ::: "memory"); }
static inline void prim_cli(void) { asm volatile("cli" ::: "memory"); }

static inline u8 prim_inb(u16 port)
{
    u8 v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

static inline u16 prim_inw(u16 port)
{
    u16 v;
    asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

static inline u32 prim_inl(u16 port)
{
    u32 v;
    asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

static inline void prim_outb(u8 value, u16 port) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
static inline void prim_outw(u16 value, u16 port) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }
static inline void prim_outl(u32 value, u16 port) { asm volatile("outl %0, %1" : : "a"(value), "Nd"(port)); }

static inline void prim_write_cr0(unsigned long value)
{
    asm volatile("mov %0, %%cr0" : : "r"(value) : "memory");
}

// The flags register at its native width (EFLAGS in the 16-bit and 32-bit
// builds, RFLAGS in the 64-bit image).
static inline unsigned long prim_read_flags(void)
{
    unsigned long f;
#ifdef __x86_64__
    asm volatile("pushfq; popq %0" : "=r"(f));
#else
    asm volatile("pushfl; popl %0" : "=r"(f));
#endif
    return f;
}

static inline void prim_write_flags(unsigned long value)
{
#ifdef __x86_64__
    asm volatile("pushq %0; popfq" : : "r"(value) : "memory", "cc");
#else
    asm volatile("pushl %0; popfl" : : "r"(value) : "memory", "cc");
#endif
}

// x87 probe: without a coprocessor FNSTSW/FNSTCW store nothing, so callers
// preset the words they pass.
static inline void prim_fninit(void) { asm volatile("fninit"); }
static inline void prim_fnstsw(u16 *status) { asm volatile("fnstsw %0" : "+m"(*status)); }
static inline void prim_fnstcw(u16 *control) { asm volatile("fnstcw %0" : "+m"(*control)); }

static inline void prim_set_fs(u16 segment) { asm volatile("movw %0, %%fs" : : "rm"(segment)); }

static inline u8 prim_fs_read8(u32 offset)
{
    u8 v;
    asm volatile("movb %%fs:%1, %0" : "=q"(v) : "m"(*(const u8 *)(uptr)offset));
    return v;
}

#ifdef __x86_64__
static inline unsigned long prim_read_cr2(void)
{
    unsigned long v;
    asm volatile("mov %%cr2, %0" : "=r"(v));
    return v;
}

static inline void prim_lidt(const desc_ptr *dt) { asm volatile("lidt %0" : : "m"(*dt) : "memory"); }
static inline void prim_mfence(void) { asm volatile("mfence" ::: "memory"); }
static inline void prim_clflush(const volatile void *line)
{
    asm volatile("clflush %0" : "+m"(*(volatile char *)line) : : "memory");
}

static inline void prim_write_cr4(unsigned long value)
{
    asm volatile("mov %0, %%cr4" : : "r"(value) : "memory");
}

static inline void prim_lgdt(const desc_ptr *dt) { asm volatile("lgdt %0" : : "m"(*dt) : "memory"); }

// DS, ES and SS from one selector.
static inline void prim_load_data_segments(u16 selector)
{
    asm volatile("movw %0, %%ds\n\tmovw %0, %%es\n\tmovw %0, %%ss" : : "r"(selector) : "memory");
}

// The trampoline keeps RBX, RBP, R12-R15 and RSP; the 32-bit mode it passes
// through leaves the upper halves of the other registers undefined.
static inline void prim_call_paging_trampoline(const void *code, u64 root)
{
    const void *target = code;
    asm volatile("call *%[code]"
                 : "+D"(root), [code] "+a"(target)
                 :
                 : "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "memory", "cc");
}
#endif

#endif
