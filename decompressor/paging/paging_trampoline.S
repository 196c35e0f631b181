// The code that changes the paging depth: copied below 4 GiB (by the
// boot-protocol switch into its low area, by the EFI stub into a page of its
// own) and called there as a function with RDI = the new top-level table
// (below 4 GiB). It drops to 32-bit compatibility mode through selector
// 0x08, turns paging off, loads CR3, makes sure EFER.LME is set, toggles
// CR4.LA57, turns paging on again and comes back to 64-bit mode through
// selector 0x10. RBX, RBP, R12-R15 and the full stack pointer survive; the
// stack itself is not touched in 32-bit mode.
//
// Position-independent but for one field: the 32-bit offset of the far jump
// back to 64-bit code, at paging_trampoline_jump_fixup, holds the offset of
// the continuation inside the template; whoever copies the template adds
// the copy's address to it.
//
// Layout: 64-bit start, 64-bit continuation, 32-bit part, which ends with
// the far jump (so the field lies 6 bytes before the end).

#define MSR_EFER 0xc0000080
#define EFER_LME_BIT 8
#define CR4_LA57_BIT 12
#define CR0_PG_BIT 31
#define TRAMPOLINE_CODE32_SELECTOR 0x08
#define TRAMPOLINE_CODE64_SELECTOR 0x10
#define TRAMPOLINE_TEMPLATE_SIZE 102

    .section .rodata.paging_trampoline, "a"
    .globl paging_trampoline_template
    .type paging_trampoline_template, @object
    .code64
paging_trampoline_template:
    pushq %r15
    pushq %r14
    pushq %r13
    pushq %r12
    pushq %rbp
    pushq %rbx
    // The upper half of RSP does not survive 32-bit mode.
    movq %rsp, %rbx
    shrq $32, %rbx
    leaq trampoline_32(%rip), %rax
    pushq $TRAMPOLINE_CODE32_SELECTOR
    pushq %rax
    lretq

trampoline_continue:
    shlq $32, %rbx
    orq %rbx, %rsp
    popq %rbx
    popq %rbp
    popq %r12
    popq %r13
    popq %r14
    popq %r15
    ret

    .code32
trampoline_32:
    movl %cr0, %eax
    btrl $CR0_PG_BIT, %eax
    movl %eax, %cr0
    movl %edi, %cr3
    movl $MSR_EFER, %ecx
    rdmsr
    btsl $EFER_LME_BIT, %eax
    .byte 0x72, 0x02                // jc over the 2-byte WRMSR: LME was set
    wrmsr
    movl %cr4, %eax
    btcl $CR4_LA57_BIT, %eax
    movl %eax, %cr4
    movl %cr0, %eax
    btsl $CR0_PG_BIT, %eax
    movl %eax, %cr0
    .byte 0xea                      // ljmp $0x10, $continuation
trampoline_jump_field:
    .long trampoline_continue - paging_trampoline_template
    .word TRAMPOLINE_CODE64_SELECTOR
paging_trampoline_template_end:
    .size paging_trampoline_template, . - paging_trampoline_template

    .if paging_trampoline_template_end - paging_trampoline_template - TRAMPOLINE_TEMPLATE_SIZE
    .error "the paging trampoline template must be 102 bytes"
    .endif

    .balign 2
    .globl paging_trampoline_jump_fixup
    .type paging_trampoline_jump_fixup, @object
paging_trampoline_jump_fixup:
    .word trampoline_jump_field - paging_trampoline_template
    .size paging_trampoline_jump_fixup, 2

    .section .note.GNU-stack, "", @progbits
