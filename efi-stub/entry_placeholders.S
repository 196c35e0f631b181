// Stand-ins for the UEFI entry points until the EFI stub's entries are
// linked in: each stops the processor. Their places are laid out for real:
// the 32-bit hand-over entry lies 0x200 bytes before the 64-bit one (the
// header's handover_offset names both), and the 32-bit boot-protocol entry
// reads efi_is_native_64bit to choose between head64_start and
// efi_mixed_entry_64. All weak: the real entries replace them.

    .section .text.efi_handover, "ax"
    .balign 16
    .code32
    .weak efi32_handover_entry
    .type efi32_handover_entry, @function
efi32_handover_entry:
    cli
1:  hlt
    jmp 1b
    .size efi32_handover_entry, . - efi32_handover_entry

    .org 0x200
    .code64
    .weak efi64_handover_entry
    .type efi64_handover_entry, @function
efi64_handover_entry:
    cli
1:  hlt
    jmp 1b
    .size efi64_handover_entry, . - efi64_handover_entry

    .text
    // The PE entry point (64-bit firmware).
    .weak efi_image_entry
    .type efi_image_entry, @function
efi_image_entry:
    cli
1:  hlt
    jmp 1b
    .size efi_image_entry, . - efi_image_entry

    // Reached from the 32-bit boot-protocol entry after a 32-bit EFI entry.
    .weak efi_mixed_entry_64
    .type efi_mixed_entry_64, @function
efi_mixed_entry_64:
    cli
1:  hlt
    jmp 1b
    .size efi_mixed_entry_64, . - efi_mixed_entry_64

    .code32
    // The .compat record's entry (32-bit firmware).
    .weak efi32_image_entry
    .type efi32_image_entry, @function
efi32_image_entry:
    cli
1:  hlt
    jmp 1b
    .size efi32_image_entry, . - efi32_image_entry

    .data
    // 1: 64-bit firmware, or no firmware at all; a 32-bit EFI entry clears it.
    .weak efi_is_native_64bit
    .type efi_is_native_64bit, @object
efi_is_native_64bit:
    .byte 1
    .size efi_is_native_64bit, 1
