// efi32_firmware_call(function, slot 1 .. slot 8): calls a 32-bit firmware
// function from 64-bit code. System V arguments: RDI = the function's
// 32-bit address, RSI, RDX, RCX, R8, R9 = slots 1-5, the first three stack
// arguments = slots 6-8; each slot is truncated to 32 bits and the eight
// become the function's cdecl argument list. Returns the function's EAX.
//
// The call leaves long mode: the firmware's descriptor tables and segments,
// paging and EFER.LME off; the firmware runs on this stack. On the way back
// interrupts are disabled before the stub's own tables are reloaded.
//
// Kept: RBX, RBP and R12-R15 (a trip through 32-bit mode does not preserve
// the upper halves of registers nor R8-R15, so they are saved here), DS, ES
// and SS; FS and GS come back zero. The argument block is 16-byte aligned at
// the firmware call, whatever the caller's alignment.

#include "boot/head_layout.h"
#include "efi-stub/entry/efi_boot_args.h"

// The frame below the saved registers (16-byte aligned):
#define FRAME_SLOTS 0        // eight 32-bit argument words
#define FRAME_GDTR 32        // the stub's GDTR (10 bytes)
#define FRAME_IDTR 48        // the stub's IDTR (10 bytes)
#define FRAME_OLD_RSP 64     // RSP after the register pushes
#define FRAME_CR3 72         // the stub's page-table root (below 4 GiB)
#define FRAME_SIZE 80
#define SAVED_BYTES 72       // RBP, RBX, R12-R15, DS, ES, SS

#define CR0_PG_BIT 31
#define CR4_PAE_BIT 5

    .section .text.efi32, "ax"
    .code64
    .globl efi32_firmware_call
    .type efi32_firmware_call, @function
efi32_firmware_call:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movl %ds, %eax
    pushq %rax
    movl %es, %eax
    pushq %rax
    movl %ss, %eax
    pushq %rax

    // Slots 6-8 above the return address.
    movq (SAVED_BYTES + 8)(%rsp), %r10
    movq (SAVED_BYTES + 16)(%rsp), %r11
    movq (SAVED_BYTES + 24)(%rsp), %rax

    movq %rsp, %rbx
    andq $-16, %rsp
    subq $FRAME_SIZE, %rsp
    movq %rbx, FRAME_OLD_RSP(%rsp)
    movl %esi, (FRAME_SLOTS + 0)(%rsp)
    movl %edx, (FRAME_SLOTS + 4)(%rsp)
    movl %ecx, (FRAME_SLOTS + 8)(%rsp)
    movl %r8d, (FRAME_SLOTS + 12)(%rsp)
    movl %r9d, (FRAME_SLOTS + 16)(%rsp)
    movl %r10d, (FRAME_SLOTS + 20)(%rsp)
    movl %r11d, (FRAME_SLOTS + 24)(%rsp)
    movl %eax, (FRAME_SLOTS + 28)(%rsp)

    sgdt FRAME_GDTR(%rsp)
    sidt FRAME_IDTR(%rsp)
    movq %cr3, %rax
    movq %rax, FRAME_CR3(%rsp)
    leaq FRAME_GDTR(%rsp), %rbx             // both kept by any cdecl function
    leaq .Llanding(%rip), %rbp

    leaq efi32_boot_args(%rip), %rax
    lidt EFI32_ARGS_IDTR(%rax)
    lgdt EFI32_ARGS_GDTR(%rax)
    movzwl EFI32_ARGS_DS(%rax), %edx
    movzwl EFI32_ARGS_CS(%rax), %ecx
    leaq .Lfirmware_side(%rip), %rax
    pushq %rcx
    pushq %rax
    lretq

    .code32
.Lfirmware_side:
    movl %edx, %ds
    movl %edx, %es
    movl %edx, %fs
    movl %edx, %gs
    movl %edx, %ss
    movl %cr3, %eax
    movl %eax, %cr3                         // flush the TLB
    movl %cr0, %eax
    btrl $CR0_PG_BIT, %eax
    movl %eax, %cr0                         // leaves long mode
    movl $MSR_EFER, %ecx
    rdmsr
    btrl $EFER_LME_BIT, %eax
    wrmsr

    call *%edi

    movl %eax, %edi
    cli
    lidtl (FRAME_IDTR - FRAME_GDTR)(%ebx)
    lgdtl (%ebx)
    movl %cr4, %eax
    btsl $CR4_PAE_BIT, %eax
    movl %eax, %cr4
    movl (FRAME_CR3 - FRAME_GDTR)(%ebx), %eax
    movl %eax, %cr3                         // ours, whatever the firmware left
    movl $MSR_EFER, %ecx
    rdmsr
    btsl $EFER_LME_BIT, %eax
    wrmsr
    xorl %eax, %eax
    lldt %ax
    pushl $HEAD_CODE64_SELECTOR
    pushl %ebp
    movl %cr0, %eax
    btsl $CR0_PG_BIT, %eax
    movl %eax, %cr0                         // long mode again
    lret

    .code64
.Llanding:
    movl %esp, %esp                         // upper halves are undefined after 32-bit mode
    movl %edi, %eax
    movq FRAME_OLD_RSP(%rsp), %rsp
    popq %rcx
    movl %ecx, %ss
    popq %rcx
    movl %ecx, %es
    popq %rcx
    movl %ecx, %ds
    xorl %ecx, %ecx
    movl %ecx, %fs
    movl %ecx, %gs
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size efi32_firmware_call, . - efi32_firmware_call

    .section .note.GNU-stack, "", @progbits
