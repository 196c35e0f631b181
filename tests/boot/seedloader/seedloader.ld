/* The seed test loader: one segment (code, data and zero-initialised
   data) one page above the PE image base; make_pe.py turns it into the PE
   image's single section. The code is position-independent and the link
   leaves no absolute address in the data, so the PE carries no relocations. */
ENTRY(sl_efi_main)
SECTIONS
{
    . = 0x10001000;     /* image base 0x10000000 + one page */
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.got .got.plt) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    /DISCARD/ : { *(.note.*) *(.comment) *(.eh_frame) *(.dynamic) *(.dynsym) *(.dynstr) *(.interp) *(.hash) *(.gnu.hash) }
}
