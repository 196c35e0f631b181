// The UEFI entry points other than the PE entry (efi_image_entry, C++):
//
//   efi32_handover_entry  32-bit loader with its own boot_params (cdecl:
//                         image handle, system table, boot_params)
//   efi64_handover_entry  64-bit loader with its own boot_params (System V:
//                         RDI, RSI, RDX), 0x200 bytes after the 32-bit one
//   efi32_image_entry     32-bit firmware through the .compat record (cdecl:
//                         image handle, system table)
//   efi32_entry_common    saves the firmware state, clears
//                         efi_is_native_64bit and starts the 32-bit head
//                         code with a scratch boot block
//   efi_mixed_entry_64    where the head code's far return lands after a
//                         32-bit entry; continues on the firmware's stack
//
// The 32-bit pieces address their data by distance from a call/pop anchor:
// the assembler turns "symbol - anchor" into a PC-relative fixup, so the
// image carries no relocation for them and may lie anywhere below 4 GiB.
//
// Every jump into compiled code arrives with the stack as a call would
// leave it: RSP + 8 a multiple of 16 (the firmware's or loader's stack may
// be aligned to 8 or 4 bytes only).

#include "boot/head_layout.h"
#include "efi-stub/entry/efi_boot_args.h"

#define ANCHORED(sym) ((sym) - 1b)

    .section .text.efi_handover, "ax"
    .balign 16

    .code32
    .globl efi32_handover_entry
    .type efi32_handover_entry, @function
efi32_handover_entry:
    cld
    cli
    call 1f
1:  popl %ebp

    // The zero-initialised variable area, in dwords (both ends lie on 4 KiB).
    leal ANCHORED(_zero_start)(%ebp), %edi
    leal ANCHORED(_zero_end)(%ebp), %ecx
    subl %edi, %ecx
    shrl $2, %ecx
    xorl %eax, %eax
    rep stosl

    addl $4, %esp                           // the return address is not kept
    popl %ecx                               // image handle
    popl %edx                               // system table
    popl %esi                               // boot_params
    movl %esi, ANCHORED(efi32_boot_args + EFI32_ARGS_BOOT_PARAMS)(%ebp)
    jmp efi32_entry_common
    .size efi32_handover_entry, . - efi32_handover_entry

    .org 0x200
    .code64
    .globl efi64_handover_entry
    .type efi64_handover_entry, @function
efi64_handover_entry:
    cld                                     // interrupts stay as the loader left them
    movq %rdi, %r12
    movq %rsi, %r13
    movq %rdx, %r14
    leaq _zero_start(%rip), %rdi
    leaq _zero_end(%rip), %rcx
    subq %rdi, %rcx
    xorl %eax, %eax
    rep stosb
    movq %r12, %rdi
    movq %r13, %rsi
    movq %r14, %rdx
    andq $-16, %rsp
    call efi_stub_entry
1:  hlt
    jmp 1b
    .size efi64_handover_entry, . - efi64_handover_entry

    .section .text.efi32, "ax"
    .code32
    .globl efi32_image_entry
    .type efi32_image_entry, @function
efi32_image_entry:
    pushl %ebp
    pushl %ebx
    pushl %edi
    call cpu_check_long_mode                // keeps ESI, EBP
    testl %eax, %eax
    jz 2f
    popl %edi
    popl %ebx
    popl %ebp
    movl $EFI32_UNSUPPORTED, %eax
    ret
2:  movl 16(%esp), %ecx                     // image handle
    movl 20(%esp), %edx                     // system table
    jmp efi32_entry_common
    .size efi32_image_entry, . - efi32_image_entry

// ECX = image handle, EDX = system table.
    .globl efi32_entry_common
    .type efi32_entry_common, @function
efi32_entry_common:
    call 1f
1:  popl %ebp
    leal ANCHORED(efi32_boot_args)(%ebp), %eax
    sgdtl EFI32_ARGS_GDTR(%eax)
    movw %cs, EFI32_ARGS_CS(%eax)
    movw %ds, EFI32_ARGS_DS(%eax)
    sidtl EFI32_ARGS_IDTR(%eax)
    movl %esp, EFI32_ARGS_ESP(%eax)
    movl %ecx, EFI32_ARGS_IMAGE_HANDLE(%eax)
    movl %edx, EFI32_ARGS_SYSTEM_TABLE(%eax)

    movb $0, ANCHORED(efi_is_native_64bit)(%ebp)

    // The scratch boot block: only the two fields the head code reads. The
    // head code builds its page tables, which the whole mixed-mode phase
    // and the kernel's entry run on, at relocation target = output +
    // (init_size - image size), with output = the load address rounded up
    // to kernel_alignment but never below 16 MiB. Below 16 MiB that would
    // be memory nobody allocated; init_size is chosen so that the target is
    // the rounded load address itself, inside the image's own pages:
    // init_size = image size + rounded load - output (32-bit arithmetic,
    // as the head code's; the image size alone when loaded at or above
    // 16 MiB).
    subl $EFI32_SCRATCH_BLOCK_SIZE, %esp
    movl %esp, %esi
    movl $EFI32_SCRATCH_ALIGNMENT, BP_KERNEL_ALIGNMENT(%esi)
    leal ANCHORED(_end)(%ebp), %ecx
    leal ANCHORED(head32_start)(%ebp), %edx
    subl %edx, %ecx                         // the loaded image from its protected-mode start
    addl $(EFI32_SCRATCH_ALIGNMENT - 1), %edx
    andl $-EFI32_SCRATCH_ALIGNMENT, %edx    // the load address rounded up
    movl %edx, %eax
    cmpl $KERNEL_LOAD_PHYS, %eax
    jae 2f
    movl $KERNEL_LOAD_PHYS, %eax            // output
2:  addl %edx, %ecx
    subl %eax, %ecx
    movl %ecx, BP_INIT_SIZE(%esi)

    movl %cr0, %eax
    btrl $31, %eax                          // paging off, whatever the firmware used
    movl %eax, %cr0
    jmp head32_start
    .size efi32_entry_common, . - efi32_entry_common

    .code64
    .globl efi_mixed_entry_64
    .type efi_mixed_entry_64, @function
efi_mixed_entry_64:
    leaq efi32_boot_args(%rip), %rax
    movl EFI32_ARGS_IMAGE_HANDLE(%rax), %edi
    movl EFI32_ARGS_SYSTEM_TABLE(%rax), %esi
    movl EFI32_ARGS_ESP(%rax), %esp         // the firmware's stack
    andq $-16, %rsp
    movl EFI32_ARGS_BOOT_PARAMS(%rax), %edx
    testl %edx, %edx
    jz 1f
    subq $8, %rsp                           // the return-address slot of a call
    jmp efi_stub_entry
1:  subq $40, %rsp                          // register-argument area and return slot
    movq %rdi, %rcx
    movq %rsi, %rdx
    jmp efi_image_entry
    .size efi_mixed_entry_64, . - efi_mixed_entry_64

    .data
    .balign 16
    .globl efi32_boot_args
    .type efi32_boot_args, @object
efi32_boot_args:
    .fill EFI32_ARGS_SIZE, 1, 0
    .size efi32_boot_args, EFI32_ARGS_SIZE

    .section .note.GNU-stack, "", @progbits
