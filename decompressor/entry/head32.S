// The 32-bit boot-protocol entry: offset 0 of the protected-mode image.
// Entered in 32-bit protected mode with paging off, flat segments and
// ESI = boot_params. Loads the image's own GDT, checks the processor (an unfit
// one halts without a message), builds a 4 GiB identity map in the relocation
// target's page-table pool, enables long mode and continues at the 64-bit
// entry (or at the mixed-mode EFI continuation after a 32-bit EFI entry).
//
// Every address is computed from the run-time load address in EBP: the
// displacements below are distances from head32_start, which the assembler
// turns into PC-relative fixups, so the image carries no relocation.
// Registers kept throughout: ESI = boot_params, EBP = load address,
// EBX = relocation target (from step 6 on).

#include "boot/head_layout.h"

#define OFF(sym) ((sym) - head32_start)

    .code32
    .section .head.text.32, "ax"
    .globl head32_start
    .type head32_start, @function
head32_start:
    cld
    cli
    // A one-slot stack in boot_params.scratch to find our own address.
    leal BP_SCRATCH_END(%esi), %esp
    call 1f
1:  popl %ebp
    subl $OFF(1b), %ebp                     // EBP = load address

    // GDT: the null slot doubles as the LGDT operand (limit 0x2f).
    leal OFF(head_gdt)(%ebp), %eax
    movl %eax, 2(%eax)
    lgdt (%eax)
    movl $HEAD_DATA_SELECTOR, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %fs
    movl %eax, %gs
    movl %eax, %ss
    leal OFF(head_stack_end)(%ebp), %esp

    // CS from head_gdt.
    pushl $HEAD_CODE32_SELECTOR
    leal OFF(2f)(%ebp), %eax
    pushl %eax
    lret
2:
    call load_idt_32

    call cpu_check_long_mode
    testl %eax, %eax
    jnz head_halt

    // EBX = output: load address rounded up to kernel_alignment, floor
    // 16 MiB; then the relocation target = output + (init_size - image size).
    movl %ebp, %ebx
    movl BP_KERNEL_ALIGNMENT(%esi), %eax
    decl %eax
    addl %eax, %ebx
    notl %eax
    andl %eax, %ebx
    cmpl $KERNEL_LOAD_PHYS, %ebx
    jae 3f
    movl $KERNEL_LOAD_PHYS, %ebx
3:  movl BP_INIT_SIZE(%esi), %eax
    leal OFF(_end)(%ebp), %ecx
    subl %ebp, %ecx                         // image size
    subl %ecx, %eax
    addl %eax, %ebx

    // PAE.
    movl %cr4, %eax
    orl $CR4_PAE, %eax
    movl %eax, %cr4

    // EDX = encryption mask for the upper half of every entry.
    call sev_get_c_bit_position_32
    xorl %edx, %edx
    testl %eax, %eax
    jz 4f
    leal -32(%eax), %ecx
    movl $1, %edx
    shll %cl, %edx
    movl $1, OFF(sev_status_word)(%ebp)
4:
    // The 4 GiB identity map in the first 6 pages of the target's pool.
    leal OFF(boot_page_table_pool)(%ebx), %edi
    pushl %edi
    xorl %eax, %eax
    movl $(BOOT_4G_MAP_PAGES * 4096 / 4), %ecx
    rep stosl
    popl %edi

    // Page 0 (top level): entry 0 -> page 1.
    leal (4096 + PTE_TABLE_4G)(%edi), %eax
    movl %eax, 0(%edi)
    addl %edx, 4(%edi)

    // Page 1: entries 0-3 -> pages 2-5.
    leal (2 * 4096 + PTE_TABLE_4G)(%edi), %eax
    xorl %ecx, %ecx
5:  movl %eax, 4096(%edi, %ecx, 8)
    addl %edx, (4096 + 4)(%edi, %ecx, 8)
    addl $4096, %eax
    incl %ecx
    cmpl $4, %ecx
    jb 5b

    // Pages 2-5: entry n = n * 2 MiB | 0x183.
    movl $PTE_LEAF_4G, %eax
    xorl %ecx, %ecx
6:  movl %eax, (2 * 4096)(%edi, %ecx, 8)
    addl %edx, (2 * 4096 + 4)(%edi, %ecx, 8)
    addl $0x200000, %eax
    incl %ecx
    cmpl $2048, %ecx
    jb 6b

    movl %edi, %cr3

    // EFER.LME.
    movl $MSR_EFER, %ecx
    rdmsr
    btsl $EFER_LME_BIT, %eax
    wrmsr

    // No LDT; the task register from head_gdt.
    xorl %eax, %eax
    lldt %ax
    movl $HEAD_TSS_SELECTOR, %eax
    ltr %ax

    call sev_verify_cbit_32

    // The 64-bit target: head64_start, or the mixed-mode continuation when a
    // 32-bit EFI entry cleared efi_is_native_64bit.
    leal 0x200(%ebp), %eax
    cmpb $1, OFF(efi_is_native_64bit)(%ebp)
    je 7f
    leal OFF(efi_mixed_entry_64)(%ebp), %eax
7:  pushl $HEAD_CODE64_SELECTOR
    pushl %eax
    movl $CR0_LONG_MODE_VALUE, %eax
    movl %eax, %cr0                         // long mode active
    lret
    .size head32_start, . - head32_start

    .section .text.head32, "ax"
// cpu_check_long_mode: EAX = 0 when the processor can run the image, 1 when
// not. Keeps ESI, EBP, ESP and EFLAGS; changes EBX, ECX, EDX, EDI.
    .globl cpu_check_long_mode
    .type cpu_check_long_mode, @function
cpu_check_long_mode:
    pushfl
    pushl $0
    popfl

    xorl %eax, %eax
    cpuid
    cmpl $1, %eax
    jb .Lunfit

    // Intel: XD may be disabled in MISC_ENABLE on family 6 model >= 0xd and
    // later families; enable it before the feature test.
    cmpl $0x756e6547, %ebx                  // "Genu"
    jne .Lfeatures
    cmpl $0x49656e69, %edx                  // "ineI"
    jne .Lfeatures
    cmpl $0x6c65746e, %ecx                  // "ntel"
    jne .Lfeatures
    movl $1, %eax
    cpuid
    movl %eax, %edi
    andl $0x0ff00f00, %eax
    shrl $8, %eax                           // family value
    andl $0x000f00f0, %edi
    shrl $4, %edi                           // model value
    cmpl $6, %eax
    ja .Lxd
    jb .Lfeatures
    cmpl $0xd, %edi
    jb .Lfeatures
.Lxd:
    movl $0x1a0, %ecx
    rdmsr
    btl $2, %edx                            // bit 34: XD disable
    jnc .Lfeatures
    btrl $2, %edx
    wrmsr

.Lfeatures:
    movl $1, %eax
    cpuid
    andl $0x07008169, %edx
    cmpl $0x07008169, %edx
    jne .Lunfit

    movl $0x80000000, %eax
    cpuid
    cmpl $0x80000001, %eax
    jb .Lunfit
    movl $0x80000001, %eax
    cpuid
    btl $29, %edx                           // long mode
    jnc .Lunfit

    xorl %eax, %eax
    popfl
    ret
.Lunfit:
    movl $1, %eax
    popfl
    ret
    .size cpu_check_long_mode, . - cpu_check_long_mode

// head_halt: stop for good (the same bytes work in 32-bit and 64-bit mode).
    .globl head_halt
    .type head_halt, @function
head_halt:
1:  hlt
    jmp 1b
    .size head_halt, . - head_halt
