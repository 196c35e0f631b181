// Processor primitives of confidential guests: the exit to the hypervisor
// (VMGEXIT), page validation and permission changes of SEV-SNP (PVALIDATE,
// RMPADJUST), the SVSM call sequence, the TDX module call (TDCALL), XGETBV
// and the stop on a fixed stack. Like arch/primitives.h: inline
// assembly in the image, the simulated hypervisor of tests/fakes in host
// builds (BOOT_HOST).
#pragma once

#include "arch/primitives.h"
#include "lib/types.h"

// Result of PVALIDATE: the return code in EAX and the carry flag (set when
// the page's validation state did not change).
struct pvalidate_result {
    u32 rc;
    bool carry;
};

// The registers an SVSM call hands over and gets back.
struct svsm_call_regs {
    u64 rax, rcx, rdx, r8, r9;
};

// The registers of a TDCALL (inputs before, outputs after the call).
struct tdcall_regs {
    u64 rax, rcx, rdx, r8, r9, r10, r11, r12, r13, r14, r15;
};

#ifdef BOOT_HOST

extern "C" {
void prim_vmgexit(void);
u32 prim_rmpadjust(u64 vaddr, u64 page_size, u64 attributes);
pvalidate_result prim_pvalidate(u64 vaddr, u64 page_size, u64 validate);
u64 prim_xgetbv(u32 index);
void prim_tdcall(tdcall_regs *regs);
// Loads regs, sets *call_pending to 1, VMGEXIT, exchanges *call_pending with
// 0 in one instruction and stores the registers back into regs; returns the
// old value of *call_pending.
u8 prim_svsm_call(svsm_call_regs *regs, volatile u8 *call_pending);
// Sets the stack pointer to sp and halts for ever.
BOOT_NORETURN void prim_halt_on_stack(u64 sp);
}

#else

static inline void prim_vmgexit(void) { asm volatile(".byte 0xf3, 0x0f, 0x01, 0xd9" ::: "memory"); }

static inline u32 prim_rmpadjust(u64 vaddr, u64 page_size, u64 attributes)
{
    u32 rc;
    asm volatile(".byte 0xf3, 0x0f, 0x01, 0xfe"
                 : "=a"(rc)
                 : "a"(vaddr), "c"(page_size), "d"(attributes)
                 : "memory", "cc");
    return rc;
}

static inline pvalidate_result prim_pvalidate(u64 vaddr, u64 page_size, u64 validate)
{
    pvalidate_result r;
    asm volatile(".byte 0xf2, 0x0f, 0x01, 0xff\n\tsetc %1"
                 : "=a"(r.rc), "=qm"(r.carry)
                 : "a"(vaddr), "c"(page_size), "d"(validate)
                 : "memory", "cc");
    return r;
}

static inline u64 prim_xgetbv(u32 index)
{
    u32 lo, hi;
    asm volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(index));
    return ((u64)hi << 32) | lo;
}

static inline void prim_tdcall(tdcall_regs *regs)
{
    register u64 r8 asm("r8") = regs->r8;
    register u64 r9 asm("r9") = regs->r9;
    register u64 r10 asm("r10") = regs->r10;
    register u64 r11 asm("r11") = regs->r11;
    register u64 r12 asm("r12") = regs->r12;
    register u64 r13 asm("r13") = regs->r13;
    register u64 r14 asm("r14") = regs->r14;
    register u64 r15 asm("r15") = regs->r15;
    asm volatile(".byte 0x66, 0x0f, 0x01, 0xcc"
                 : "+a"(regs->rax), "+c"(regs->rcx), "+d"(regs->rdx), "+r"(r8), "+r"(r9), "+r"(r10),
                   "+r"(r11), "+r"(r12), "+r"(r13), "+r"(r14), "+r"(r15)
                 :
                 : "memory");
    regs->r8 = r8;
    regs->r9 = r9;
    regs->r10 = r10;
    regs->r11 = r11;
    regs->r12 = r12;
    regs->r13 = r13;
    regs->r14 = r14;
    regs->r15 = r15;
}

static inline u8 prim_svsm_call(svsm_call_regs *regs, volatile u8 *call_pending)
{
    register u64 r8 asm("r8") = regs->r8;
    register u64 r9 asm("r9") = regs->r9;
    u8 pending = 0;
    asm volatile("movb $1, %[p]\n\t"
                 ".byte 0xf3, 0x0f, 0x01, 0xd9\n\t"
                 "xchgb %[old], %[p]"
                 : "+a"(regs->rax), "+c"(regs->rcx), "+d"(regs->rdx), "+r"(r8), "+r"(r9),
                   [old] "+q"(pending), [p] "+m"(*call_pending)
                 :
                 : "memory");
    regs->r8 = r8;
    regs->r9 = r9;
    return pending;
}

static inline BOOT_NORETURN void prim_halt_on_stack(u64 sp)
{
    asm volatile("movq %0, %%rsp\n"
                 "1:\thlt\n\t"
                 "jmp 1b"
                 :
                 : "r"(sp)
                 : "memory");
    __builtin_unreachable();
}

#endif
