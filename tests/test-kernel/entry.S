/* Entry of the test kernel: 64-bit mode, identity-mapped, RSI = boot_params.
 * Everything here is RIP-relative, so it runs wherever it was placed and
 * whatever virtual offset its relocations were applied for. */
    .section .tkentry.text, "ax"
    .code64
    .globl tk_entry
    .type tk_entry, @function
tk_entry:
    /* RFLAGS as handed over, before anything here changes them (lea
     * leaves them alone). */
    lea tk_stack_top(%rip), %rsp
    pushfq
    popq tk_entry_rflags(%rip)
    cli
    cld
    mov %rsi, %r12
    /* The zero-initialised area is the kernel's own to clear: all of it
     * but the scratch area at its end, which the decompressor that jumped
     * here may still occupy (its page tables are the ones in use). */
    lea __bss_start(%rip), %rdi
    lea __bss_stop(%rip), %rcx
    sub %rdi, %rcx
    shr $3, %rcx
    xor %eax, %eax
    rep stosq
    mov %r12, %rdi
    call tk_main
    /* Verdict to QEMU's isa-debug-exit device. */
    mov $0xf4, %dx
    outb %al, %dx
1:  cli
    hlt
    jmp 1b
    .size tk_entry, . - tk_entry

    /* In the initialised data: the clear of the zero-initialised area
     * below comes after the store. */
    .data
    .balign 8
    .globl tk_entry_rflags
    .hidden tk_entry_rflags
tk_entry_rflags:
    .quad 0

    .section .bss.tk_stack, "aw", @nobits
    .balign 16
tk_stack:
    .skip 0x10000
tk_stack_top:

/* A note, so that the image carries a PT_NOTE header for the unpacker to
 * pass over. */
    .section .note.tk, "a", @note
    .balign 4
    .long 3          /* name size */
    .long 4          /* descriptor size */
    .long 1          /* type */
    .asciz "TK"
    .balign 4
    .long 0x544b0001
    .balign 4

    .section .note.GNU-stack, "", @progbits

/* Scratch space: makes the memory footprint larger than the file, as a
 * kernel proper's zero-initialised data does. Never written. */
    .section .tkscratch, "aw", @nobits
    .balign 4096
    .globl tk_scratch
tk_scratch:
    .skip 0x600000
