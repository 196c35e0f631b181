// The 64-bit boot-protocol entry (protected-mode image offset 0x200) and the
// relocated continuation. head64_start works out output (the load address
// rounded up to kernel_alignment, never below 16 MiB) and the relocation
// target (output + init_size - image size), takes the first boot IDT and the
// SEV and paging-depth steps at the load address, then copies the image
// (everything up to the zero-initialised area) to the target, highest
// address first, and jumps into the copy. relocated_continue clears the
// copy's zero-initialised area, installs the second boot IDT and the
// identity maps, runs the extraction and jumps to the kernel proper with
// RSI = boot_params.
//
// Registers kept across the calls (callee-saved in the standard convention):
// R15 = boot_params, RBP = output, RBX = relocation target,
// R12 = run-time address of _head.

#include "boot/head_layout.h"

    .code64
    .section .head.text.64, "ax"
    .globl head64_start
    .type head64_start, @function
head64_start:
    cld
    cli
    xorl %eax, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
    movl %eax, %fs
    movl %eax, %gs

    // RBP = output, RBX = relocation target.
    leaq _head(%rip), %r12
    movq %r12, %rbp
    movl BP_KERNEL_ALIGNMENT(%rsi), %eax
    decl %eax
    addq %rax, %rbp
    notq %rax
    andq %rax, %rbp
    movl $KERNEL_LOAD_PHYS, %eax
    cmpq %rax, %rbp
    cmovbq %rax, %rbp
    leaq _end(%rip), %rcx
    subq %r12, %rcx                          // image size
    movl BP_INIT_SIZE(%rsi), %ebx
    subl %ecx, %ebx                          // 32-bit: init_size - image size
    addq %rbp, %rbx

    // The stack lies in the target's zero-initialised area, which the copy
    // does not write.
    leaq head_stack_end(%rip), %rsp
    subq %r12, %rsp
    addq %rbx, %rsp

    // head_gdt_desc holds the distance to head_gdt: make it an address.
    leaq head_gdt_desc(%rip), %rax
    addq %rax, 2(%rax)
    lgdt (%rax)
    pushq $HEAD_CODE64_SELECTOR
    leaq 1f(%rip), %rax
    pushq %rax
    lretq
1:
    movq %rsi, %r15

    call load_early_idt

    movq %r15, %rdi
    call sev_detect_and_enable

    movq %cr4, %rax
    andq $CR4_KEEP_MASK, %rax
    movq %rax, %cr4

    movq %r15, %rdi
    leaq boot_top_page(%rip), %rsi
    subq %r12, %rsi
    addq %rbx, %rsi
    call switch_paging_levels

    pushq $0
    popfq

    // Self-copy, 8 bytes at a time from the top down: the target is never
    // below the source, so an overlap is safe in this direction.
    leaq _zero_start(%rip), %rcx
    subq %r12, %rcx                          // bytes of the copied part
    leaq -8(%r12, %rcx), %rsi
    leaq -8(%rbx, %rcx), %rdi
    shrq $3, %rcx
    std
    rep movsq
    cld

    // Load the copy's descriptor table.
    leaq head_gdt(%rip), %rax
    subq %r12, %rax
    addq %rbx, %rax
    leaq head_gdt_desc(%rip), %rdx
    subq %r12, %rdx
    addq %rbx, %rdx
    movq %rax, 2(%rdx)
    lgdt (%rdx)

    leaq relocated_continue(%rip), %rax
    subq %r12, %rax
    addq %rbx, %rax
    jmp *%rax
    .size head64_start, . - head64_start

    .text
    .type relocated_continue, @function
relocated_continue:
    // Running in the copy: clear its zero-initialised area (the stack in it
    // is empty here).
    leaq _zero_start(%rip), %rdi
    leaq _zero_end(%rip), %rcx
    subq %rdi, %rcx
    shrq $3, %rcx
    xorl %eax, %eax
    rep stosq

    call load_boot_idt

    movq %r15, %rdi
    call setup_identity_maps

    movq %r15, %rdi
    movq %rbp, %rsi
    call extract_payload

    movq %r15, %rsi
    jmp *%rax
    .size relocated_continue, . - relocated_continue

    .data
    .balign 16
// desc_ptr {u16 size, u64 address}: 16 bytes before head_gdt. In the file
// the address is the distance to head_gdt.
    .globl head_gdt_desc
head_gdt_desc:
    .word HEAD_GDT_LIMIT
    .quad head_gdt - head_gdt_desc
    .skip 6
    .globl head_gdt
head_gdt:
    .word HEAD_GDT_LIMIT                    // null slot / 32-bit LGDT operand
    .long 0                                 // run-time address of head_gdt
    .word 0
    .quad 0x00cf9a000000ffff                // 0x08 32-bit code
    .quad 0x00af9a000000ffff                // 0x10 64-bit code
    .quad 0x00cf92000000ffff                // 0x18 data
    .quad 0x0080890000000000                // 0x20 TSS, 16 bytes
    .quad 0
head_gdt_end:
    .if head_gdt - head_gdt_desc - 16
    .error "head_gdt_desc must lie 16 bytes before head_gdt"
    .endif
    .if head_gdt_end - head_gdt - HEAD_GDT_LIMIT - 1
    .error "head_gdt must have six slots"
    .endif

// The first thing of the zero-initialised area (the linker script puts this
// section first): the stack of both entries.
    .section .bss.head_stack, "aw", @nobits
    .balign 16
    .globl head_stack
head_stack:
    .skip HEAD_STACK_SIZE
    .globl head_stack_end
head_stack_end:
