// Entry and processor-level routines of the real-mode setup program:
// realmode_start (reached from the jump at 0x200), the BIOS call with its
// register block, the halt loop, the far call of a loader's real-mode switch
// routine, and the switch into 32-bit protected mode.
//
// C routines of the setup program are compiled with -m16 -mregparm=3: the
// arguments come in EAX, EDX, ECX; they are called with calll and return
// with retl.

#define SETUP_END 0x5a20
#define SETUP_SIGNATURE 0x5a5aaa55
#define BOOT_DS 0x18
#define BOOT_TSS 0x20
#define BOOT_CS 0x10

    .code16

    // Offset 0 of the setup segment, for C code that reaches the boot
    // sector words and the loaded setup header by offset.
    .globl setup_segment_start
    .set setup_segment_start, 0

    .section .entrytext, "ax"
    .globl realmode_start
realmode_start:
    movw %ds, %ax
    movw %ax, %es
    cld

    // The stack top, computed on the loader's stack (only its upper half
    // cleared): realmode_stack_top(loader SS, loader SP).
    movzwl %sp, %esp
    movw %ss, %ax
    movzwl %ax, %eax
    movzwl %sp, %edx
    calll realmode_stack_top

    movw %ds, %dx
    movw %dx, %ss
    movl %eax, %esp
    sti

    // CS := DS from here on.
    pushw %ds
    pushw $1f
    lretw
1:
    cmpl $SETUP_SIGNATURE, setup_signature
    jne no_signature

    // Clear the zero-initialised area up to the start of the heap.
    movw $__bss_start, %di
    movw $SETUP_END, %cx
    subw %di, %cx
    shrw $2, %cx
    xorl %eax, %eax
    rep stosl

    calll realmode_main
    jmp realmode_halt

    // The loader did not load every setup sector: nothing beyond this
    // first sector (the console state included) can be trusted, so the
    // message goes out through the BIOS teletype alone.
no_signature:
    movw $no_signature_text, %si
2:  lodsb
    orb %al, %al
    jz realmode_halt
    movb $0x0e, %ah
    movw $0x0007, %bx
    movw $0x0001, %cx
    int $0x10
    jmp 2b

    .globl realmode_halt
realmode_halt:
3:  hlt
    jmp 3b

no_signature_text:
    .byte 7
    .ascii "No setup signature found...\r\n"
    .byte 0

// void bios_int_call(u8 int_no, const bios_regs *in, bios_regs *out)
//   AL = int_no, EDX = in, ECX = out. The register block is 44 bytes: the
//   eight general registers in PUSHAL order, GS, FS, ES, DS, EFLAGS.
    .section .text.bios_int_call, "ax"
    .globl bios_int_call
bios_int_call:
    cmpb %al, int_vector
    je 4f
    movb %al, int_vector
    jmp 4f                  // the patched instruction is fetched afresh
4:
    pushfl
    pushw %fs
    pushw %gs
    pushal

    // The input block onto the stack, then into the registers.
    subw $44, %sp
    movw %dx, %si
    movw %sp, %di
    movw $11, %cx
    rep movsl
    popal
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popfl

    .byte 0xcd              // INT imm8
int_vector:
    .byte 0

    // What the handler left, onto the stack.
    pushfl
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal
    cld
    movw %cs, %ax           // CS = the setup segment
    movw %ax, %ds
    movw %ax, %es

    // out is the caller's ECX, saved by the first PUSHAL: 44 bytes of the
    // result block, then ECX at 24 in the saved registers.
    movl 68(%esp), %edi
    andl %edi, %edi
    jz 5f
    movw %sp, %si
    movw $11, %cx
    rep movsl
5:
    addw $44, %sp
    popal
    popw %gs
    popw %fs
    popfl
    retl

// void realmode_far_call(u32 seg_off): far call to the loader's routine.
    .section .text.realmode_far_call, "ax"
    .globl realmode_far_call
realmode_far_call:
    movl %eax, far_call_target
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    lcallw *far_call_target
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    retl

// void enter_pm32_stub(u32 entry, u32 boot_params_linear)
//   EAX = entry, EDX = linear address of boot_params.
    .section .text.enter_pm32_stub, "ax"
    .globl enter_pm32_stub
enter_pm32_stub:
    movl %edx, %esi
    xorl %ebx, %ebx
    movw %cs, %bx
    shll $4, %ebx
    addl %ebx, pm32_jump_offset  // offset -> linear address
    jmp 6f                       // serialise after the patch
6:
    movw $BOOT_DS, %cx
    movw $BOOT_TSS, %di
    movl %cr0, %edx
    orb $1, %dl                  // PE; paging stays off
    movl %edx, %cr0

    .byte 0x66, 0xea             // ljmpl $BOOT_CS, $pm32_trampoline
pm32_jump_offset:
    .long pm32_trampoline
    .word BOOT_CS

    .code32
pm32_trampoline:
    movl %ecx, %ds
    movl %ecx, %es
    movl %ecx, %fs
    movl %ecx, %gs
    movl %ecx, %ss
    addl %ebx, %esp              // the same stack, by its linear address
    ltr %di
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %ebx, %ebx
    xorl %ebp, %ebp
    xorl %edi, %edi
    lldt %cx
    jmpl *%eax
    .code16

    .section .data.realmode_entry, "aw"
    .balign 4
far_call_target:
    .long 0
