/* Link of the real-mode setup program. Addresses are offsets in the setup
 * segment, which equal offsets in the image file: the setup header at 0x1f1
 * (with the jump at 0x200), the real-mode entry at 0x26c, read-only and
 * initialised data, code, the .compat record on a 4 KiB boundary (the PE
 * .compat section starts there), setup_signature as the last initialised
 * word, then the zero-initialised area up to _end. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(realmode_start)

SECTIONS
{
    . = 0x1f1;
    .header : { KEEP(*(.header)) }
    ASSERT(. == 0x26c, "the setup header must end at 0x26c")
    .entrytext : { KEEP(*(.entrytext)) }
    /* The entry runs up to the signature check before anything beyond the
     * first setup sector is known to be loaded. */
    ASSERT(. <= 0x400, "the entry code must lie in the first setup sector")
    /* Read-only and initialised data come before the code, so that the
     * zero fill up to the .compat boundary is all that follows the code and
     * the zero-initialised area starts right after the record. */
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .text : { *(.text .text.*) }
    . = MAX(ALIGN(0x1000), 0x2000);
    .compat : { KEEP(*(.compat)) }
    .signature : {
        setup_signature = .;
        LONG(0x5a5aaa55)
    }
    . = ALIGN(16);
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    _end = .;
    /* SETUP_END: the heap and the stack follow the zero-initialised area. */
    ASSERT(_end <= 0x5a20, "the zero-initialised area must end by SETUP_END (0x5a20)")
    /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
