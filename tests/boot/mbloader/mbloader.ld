/* The test boot loader lives at 8 MiB: clear of the load addresses the boot
 * tests use (1 MiB and from 16 MiB up) and of what the image places above
 * 16 MiB. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(mb_start)
SECTIONS
{
    . = 0x800000;
    mb_loader_start = .;
    .text : { KEEP(*(.multiboot)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { mb_bss_start = .; *(.bss .bss.*) *(COMMON) }
    mb_loader_end = .;
    /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
