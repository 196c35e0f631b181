// Host stand-ins for what the 64-bit entry paths jump to: each records the
// stack pointer and argument registers it arrives with, then continues in a
// C++ handler that returns to the test. Also the image symbols the entries
// name: a zero-initialised area full of garbage, and inert stand-ins for the
// head code that the host never runs.

    .text
    .globl efi_stub_entry
efi_stub_entry:
    movq %rsp, probe_rsp(%rip)
    movq %rdi, probe_args(%rip)
    movq %rsi, probe_args+8(%rip)
    movq %rdx, probe_args+16(%rip)
    movl $1, probe_which(%rip)
    jmp probe_landed

    .globl efi_image_entry
efi_image_entry:
    movq %rsp, probe_rsp(%rip)
    movq %rcx, probe_args(%rip)
    movq %rdx, probe_args+8(%rip)
    movq $0, probe_args+16(%rip)
    movl $2, probe_which(%rip)
    jmp probe_landed

    .globl head32_start, cpu_check_long_mode
head32_start:
cpu_check_long_mode:
    ud2

    .data
    .globl probe_rsp, probe_args, probe_which
probe_rsp: .quad 0
probe_args: .quad 0, 0, 0
probe_which: .long 0

    .balign 4096
    .globl _zero_start, _zero_end
_zero_start:
    .fill 8192, 1, 0xa5
_zero_end:
    .globl _end
_end:
    .section .note.GNU-stack, "", @progbits
