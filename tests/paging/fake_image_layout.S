/*
 * The image layout symbols that the linker script provides in the image:
 * here a page-aligned host area standing for the image (64 KiB of "code and
 * data"), then the 32-page table pool and the last page.
 */
	.globl	_head, boot_page_table_pool, boot_top_page
	.bss
	.balign	4096
_head:
	.skip	0x10000
boot_page_table_pool:
	.skip	0x20000
boot_top_page:
	.skip	0x1000

	.section .note.GNU-stack, "", @progbits
