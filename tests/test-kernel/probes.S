/* Relocation probes: fields that each relocation kind covers. After the
 * unpacker applied the lists for some virtual offset, every probe's value
 * tells that offset (delta); tk_main reads them all and they must agree.
 *
 * tk_probe_table layout (struct tk_probe_fields in tk_probes.h):
 *   u64 abs64_text    R_X86_64_64   -> tk_anchor_text
 *   u64 abs64_data    R_X86_64_64   -> tk_anchor_data
 *   u32 abs32_text    R_X86_64_32   -> tk_anchor_text - 0xffffffff80000000
 *   u32 abs32s_data   R_X86_64_32S  -> tk_anchor_data
 *   u32 inv32_fixed   R_X86_64_PC32 -> tk_fixed_point (does not move)
 *   u32 pad
 * and a second set in the read-only segment (tk_probe_table_ro). */
    .section .text, "ax"
    .globl tk_anchor_text
    .type tk_anchor_text, @function
    .balign 16
tk_anchor_text:
    ret
    .size tk_anchor_text, . - tk_anchor_text

    .section .data, "aw"
    .balign 16
    .globl tk_anchor_data
tk_anchor_data:
    .quad 0x54455354414e4348

    .balign 8
    .globl tk_probe_table
tk_probe_table:
    .quad tk_anchor_text
    .quad tk_anchor_data
    .long tk_anchor_text - 0xffffffff80000000
    .reloc ., R_X86_64_32S, tk_anchor_data
    .long 0
    .long tk_fixed_point - .
    .long 0

    .section .rodata, "a"
    .balign 8
    .globl tk_probe_table_ro
tk_probe_table_ro:
    .quad tk_anchor_data
    .quad tk_anchor_text
    .long tk_anchor_data - 0xffffffff80000000
    .reloc ., R_X86_64_32S, tk_anchor_text
    .long 0
    .long tk_fixed_point - .
    .long 0

/* Magic words at the start of the two later segments: they prove that the
 * segments were placed by their physical addresses. */
    .section .rodata.tk_magic, "a"
    .globl tk_rodata_magic
tk_rodata_magic:
    .quad 0x4f52524f4e52454b
    .section .data.tk_magic, "aw"
    .globl tk_data_magic
tk_data_magic:
    .quad 0x41544144454b4554

    .section .note.GNU-stack, "", @progbits
