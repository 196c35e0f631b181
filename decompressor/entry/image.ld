/* Link of the protected-mode part of the image: the decompressor, the EFI
 * stub, the confidential-guest support and zlib. Position-independent: the
 * code reaches everything PC-relative, so the bytes do not depend on
 * IMAGE_BASE (given with --defsym; 0 for the image). Offsets from _head are
 * offsets from the protected-mode start of the file. Linked with -pie, so
 * that a GOT load of a symbol the link resolves becomes a PC-relative LEA
 * (never an absolute immediate) and anything needing a run-time fixup shows
 * up as a dynamic relocation, which the image gate refuses; the dynamic
 * section itself carries nothing and is dropped.
 *
 *   _head                head32_start (offset 0), head64_start (0x200)
 *                        the gzip payload (kernel_payload)
 *                        code and read-only data
 *   _data                (4 KiB boundary) initialised data, file part padded
 *   _edata               to 0x200 bytes
 *   _zero_start          zero-initialised area: head_stack first
 *   _zero_end            (4 KiB boundary)
 *   boot_page_table_pool 32 pages
 *   boot_top_page        the last page
 *   _end
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(head32_start)
/* The roots of the link's section garbage collection besides the entry and
 * the KEEP sections: the entries and the record that the header points at. */
EXTERN(efi_image_entry efi32_image_entry efi64_handover_entry efi32_handover_entry kernel_info)

SECTIONS
{
    . = IMAGE_BASE;
    _head = .;
    .text : {
        KEEP(*(.head.text.32))
        . = 0x200;
        KEEP(*(.head.text.64))
        KEEP(*(.rodata.kernel_payload))
        . = ALIGN(16);
        *(.text .text.*)
        *(.rodata .rodata.*)
    }
    ASSERT(head64_start == _head + 0x200, "head64_start must lie at offset 0x200")

    . = ALIGN(0x1000);
    .data : {
        _data = .;
        *(.data .data.*)
        . = ALIGN(0x200);
        _edata = .;
    }

    .bss (NOLOAD) : {
        _zero_start = .;
        KEEP(*(.bss.head_stack))
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(0x1000);
        _zero_end = .;
    }
    .pgtable (NOLOAD) : {
        boot_page_table_pool = .;
        . += 0x20000;
        boot_top_page = .;
        . += 0x1000;
    }
    _end = .;

    /DISCARD/ : {
        *(.note .note.*) *(.comment) *(.eh_frame .eh_frame_hdr)
        *(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.dynamic)
    }
}
