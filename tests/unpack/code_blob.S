/* Real machine code, carried as data in the benchmark's large test kernel:
 * CODE_BLOB names the file (tests/unpack/machine_code_blob.py makes it). */
	.section .data.tk_code_blob, "aw"
	.balign 4096
	.globl tk_code_blob
tk_code_blob:
	.incbin CODE_BLOB
	.size tk_code_blob, . - tk_code_blob
