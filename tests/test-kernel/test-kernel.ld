/* The test kernel's layout, like a kernel proper's: text linked at the top
 * 2 GiB of the address space with a 16 MiB physical load address, three
 * PT_LOAD segments on 2 MiB boundaries (text, read-only data, data with the
 * zero-initialised area after it) and a PT_NOTE. e_entry is the physical
 * address of the entry, as the unpacker expects. Link with -z
 * max-page-size=0x200000 (p_align 2 MiB) and -q (relocations kept). */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(tk_entry_phys)

TK_LINK_VIRT = 0xffffffff81000000;
TK_LOAD_PHYS = 0x1000000;

PHDRS
{
    text PT_LOAD FLAGS(5);
    rodata PT_LOAD FLAGS(4);
    data PT_LOAD FLAGS(6);
    note PT_NOTE FLAGS(4);
}

SECTIONS
{
    . = TK_LINK_VIRT;
    _text = .;
    .text : AT(ADDR(.text) - TK_LINK_VIRT + TK_LOAD_PHYS) {
        /* The entry after the other code: its offset from the kernel's
         * first byte is not 0, so a caller that ignores it fails. */
        *(.text .text.*)
        *(.tkentry.text)
    } :text
    _etext = .;

    . = ALIGN(0x200000);
    .rodata : AT(ADDR(.rodata) - TK_LINK_VIRT + TK_LOAD_PHYS) {
        *(.rodata.tk_magic)
        *(.rodata .rodata.*)
    } :rodata
    .notes : AT(ADDR(.notes) - TK_LINK_VIRT + TK_LOAD_PHYS) {
        *(.note.tk)
    } :rodata :note

    . = ALIGN(0x200000);
    .data : AT(ADDR(.data) - TK_LINK_VIRT + TK_LOAD_PHYS) {
        *(.data.tk_magic)
        *(.data .data.*)
    } :data
    . = ALIGN(4096);
    __bss_start = .;
    .bss : AT(ADDR(.bss) - TK_LINK_VIRT + TK_LOAD_PHYS) {
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4096);
        __bss_stop = .;
        /* Reserved, never touched: when the kernel sits at the loader's own
         * output address, the running decompressor (its page tables
         * included) lies at the top of this area at hand-off. */
        *(.tkscratch)
        . = ALIGN(4096);
    } :data
    _end = .;

    /DISCARD/ : {
        *(.eh_frame*) *(.comment) *(.note.GNU-stack) *(.note.gnu.property)
    }
}

ASSERT(ADDR(.rodata) == TK_LINK_VIRT + 0x200000, "test kernel text must stay below 2 MiB")
ASSERT(ADDR(.data) == TK_LINK_VIRT + 0x400000, "test kernel read-only data must stay below 2 MiB")
ASSERT(tk_rodata_magic == ADDR(.rodata), "read-only magic word must open its segment")
ASSERT(tk_data_magic == ADDR(.data), "data magic word must open its segment")

tk_entry_phys = ABSOLUTE(tk_entry) - TK_LINK_VIRT + TK_LOAD_PHYS;
/* A fixed address that does not move with the kernel: the target of the
 * probe that the inverse 32-bit list corrects. */
tk_fixed_point = ABSOLUTE(0x1000);
