// The TDCALL wrappers: u64 wrapper(u64 leaf, tdx_module_args *args), leaf in
// RDI, the record in RSI, the completion status returned in RAX.

#define TDCALL .byte 0x66, 0x0f, 0x01, 0xcc

// Byte offsets of the tdx_module_args fields.
#define ARG_RCX 0
#define ARG_RDX 8
#define ARG_R8 16
#define ARG_R9 24
#define ARG_R10 32
#define ARG_R11 40
#define ARG_R12 48
#define ARG_R13 56
#define ARG_R14 64
#define ARG_R15 72
#define ARG_RBX 80
#define ARG_RDI 88
#define ARG_RSI 96

    .code64
    .section .text.tdcall, "ax"

.macro load_low_args
    movq ARG_RCX(%rsi), %rcx
    movq ARG_RDX(%rsi), %rdx
    movq ARG_R8(%rsi), %r8
    movq ARG_R9(%rsi), %r9
    movq ARG_R10(%rsi), %r10
    movq ARG_R11(%rsi), %r11
.endm

.macro store_low_args
    movq %rcx, ARG_RCX(%rsi)
    movq %rdx, ARG_RDX(%rsi)
    movq %r8, ARG_R8(%rsi)
    movq %r9, ARG_R9(%rsi)
    movq %r10, ARG_R10(%rsi)
    movq %r11, ARG_R11(%rsi)
.endm

// Inputs RCX, RDX, R8-R11; no outputs kept.
    .globl __tdcall
    .type __tdcall, @function
__tdcall:
    movq %rdi, %rax
    load_low_args
    TDCALL
    ret
    .size __tdcall, . - __tdcall

// Inputs and outputs RCX, RDX, R8-R11. The record pointer is kept on the
// stack: the module may hand back any register it was given.
    .globl __tdcall_ret
    .type __tdcall_ret, @function
__tdcall_ret:
    pushq %rsi
    movq %rdi, %rax
    load_low_args
    TDCALL
    popq %rsi
    store_low_args
    ret
    .size __tdcall_ret, . - __tdcall_ret

// All thirteen fields in and out. RBX and R12-R15 belong to the caller and
// are restored; the registers the hypervisor could have written and that
// the caller does not expect to survive a call are cleared, so that none of
// its values outlives the call.
    .globl __tdcall_saved_ret
    .type __tdcall_saved_ret, @function
__tdcall_saved_ret:
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    pushq %rsi
    movq %rdi, %rax
    load_low_args
    movq ARG_R12(%rsi), %r12
    movq ARG_R13(%rsi), %r13
    movq ARG_R14(%rsi), %r14
    movq ARG_R15(%rsi), %r15
    movq ARG_RBX(%rsi), %rbx
    movq ARG_RDI(%rsi), %rdi
    movq ARG_RSI(%rsi), %rsi
    TDCALL
    // The record pointer back into RSI, the returned RSI onto the stack.
    xchgq (%rsp), %rsi
    store_low_args
    movq %r12, ARG_R12(%rsi)
    movq %r13, ARG_R13(%rsi)
    movq %r14, ARG_R14(%rsi)
    movq %r15, ARG_R15(%rsi)
    movq %rbx, ARG_RBX(%rsi)
    movq %rdi, ARG_RDI(%rsi)
    popq ARG_RSI(%rsi)
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %r8d, %r8d
    xorl %r9d, %r9d
    xorl %r10d, %r10d
    xorl %r11d, %r11d
    xorl %edi, %edi
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    ret
    .size __tdcall_saved_ret, . - __tdcall_saved_ret
