// Test boot loader: multiboot (version 1) header and entry, and the two ways
// into the image (32-bit entry, or 64-bit entry on the loader's own 4 GiB
// identity map). QEMU starts this ELF32 with -kernel and hands it the image
// (and an optional initrd) as modules.

#define MB_MAGIC 0x1badb002
#define MB_FLAGS 0x00000003     // page-aligned modules, memory information

    .section .multiboot, "a"
    .balign 4
    .long MB_MAGIC
    .long MB_FLAGS
    .long -(MB_MAGIC + MB_FLAGS)

    .code32
    .text
    .globl mb_start
mb_start:
    cli
    cld
    movl $mb_stack_top, %esp
    pushl %ebx                  // multiboot information
    pushl %eax                  // multiboot magic
    call mb_main
1:  hlt
    jmp 1b

// void mb_enter(u32 entry, u32 boot_params, u32 long_mode, u32 top_table,
//               u32 dirty)
// long_mode: 0 the 32-bit entry, 1 the 64-bit entry with 4-level paging, 2
// with 5-level paging (top_table is then the 5-level root). dirty: the
// 64-bit entry is made with state it must clear.
    .globl mb_enter
mb_enter:
    movl 4(%esp), %edi          // entry
    movl 8(%esp), %esi          // boot_params
    movl 12(%esp), %ecx         // long mode?
    movl 16(%esp), %edx         // top-level table
    movl 20(%esp), %ebp         // dirty?
    lgdt mb_gdt_desc
    ljmp $0x10, $1f
1:  movl $0x18, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %fs
    movl %eax, %gs
    movl %eax, %ss
    testl %ecx, %ecx
    jnz 2f
    // 32-bit entry: the boot protocol's register state.
    xorl %ebx, %ebx
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %ebp, %ebp
    movl %edi, %eax
    xorl %edi, %edi
    jmp *%eax
2:  // 64-bit entry: PAE (and LA57), the loader's tables, EFER.LME, paging.
    movl %cr4, %eax
    orl $0x20, %eax
    cmpl $2, %ecx
    jne 4f
    orl $0x1000, %eax
4:  movl %eax, %cr4
    movl %edx, %cr3
    movl $0xc0000080, %ecx
    rdmsr
    orl $0x100, %eax
    wrmsr
    movl %cr0, %eax
    orl $0x80000001, %eax
    movl %eax, %cr0
    ljmp $0x20, $3f
    .code64
3:  movl %esi, %esi
    testl %ebp, %ebp
    jz 5f
    // State a 64-bit entry must not keep: CR4.DE, TSD, PGE and OSFXSR,
    // RFLAGS.AC and ID.
    movq %cr4, %rax
    orq $0x28c, %rax
    movq %rax, %cr4
    pushfq
    orl $0x240000, (%rsp)
    popfq
5:  movl %edi, %eax
    xorl %ebx, %ebx
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %ebp, %ebp
    xorl %edi, %edi
    jmp *%rax

    .data
    .balign 16
mb_gdt:
    .quad 0
    .quad 0
    .quad 0x00cf9a000000ffff    // 0x10 32-bit code
    .quad 0x00cf92000000ffff    // 0x18 data
    .quad 0x00af9a000000ffff    // 0x20 64-bit code
mb_gdt_end:
mb_gdt_desc:
    .word mb_gdt_end - mb_gdt - 1
    .long mb_gdt

    .bss
    .balign 16
    .skip 0x4000
    .globl mb_stack_top
mb_stack_top:
