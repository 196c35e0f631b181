/*
 * Exception entries of the boot interrupt table. Each of the four handled
 * ones builds a pt_regs frame on the current stack, calls its handler with
 * RDI = the frame and RSI = the error code, restores the registers from the
 * frame (so that what the handler wrote there takes effect) and returns
 * with IRETQ. The entries of the other vectors (below) report and halt.
 *
 * The direction flag is cleared on entry: the interrupted code may be a
 * backwards copy, and the handlers are compiled code that expects DF clear.
 * IRETQ restores the interrupted RFLAGS, DF included.
 *
 * The processor aligns RSP to 16 bytes before it pushes the exception frame,
 * so after the error code and the fifteen registers RSP is 8 bytes off the
 * alignment a call needs; the stub makes that up around the call.
 */
	.text
	.code64

/* The pt_regs frame above RDI: RSI down to R15, in the order of pt_regs. */
.macro PUSH_REGS_FROM_RSI
	pushq	%rsi
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
.endm

.macro BOOT_EXCEPTION_ENTRY name, handler, push_error_code
	.globl	\name
	.hidden	\name
	.type	\name, @function
	.balign	16
\name:
	cld
	.if \push_error_code
	pushq	$0
	.endif
	pushq	%rdi
	PUSH_REGS_FROM_RSI
	movq	%rsp, %rdi
	movq	120(%rsp), %rsi		/* pt_regs.orig_ax */
	subq	$8, %rsp
	call	\handler
	addq	$8, %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
	addq	$8, %rsp		/* the error code */
	iretq
	.size	\name, . - \name
.endm

BOOT_EXCEPTION_ENTRY nmi_entry, boot_nmi_handler, 1
BOOT_EXCEPTION_ENTRY page_fault_entry, boot_page_fault_handler, 0
BOOT_EXCEPTION_ENTRY vc_entry_no_ghcb, do_vc_no_ghcb, 0
BOOT_EXCEPTION_ENTRY vc_entry_with_ghcb, do_vc_with_ghcb, 0

/*
 * Every other vector: one 16-byte entry per vector 0-31 from
 * boot_fault_entries (vector v at boot_fault_entries + 16 * v). Each pushes
 * a zero error code where the processor pushes none, saves RDI and loads
 * the vector into it; boot_fault_common completes the pt_regs frame and
 * calls boot_unexpected_exception (frame, error code, vector), which reports
 * and halts: it never returns.
 */
	.set	BOOT_FAULT_ENTRY_SIZE, 16
	.globl	boot_fault_entries
	.hidden	boot_fault_entries
	.type	boot_fault_entries, @function
	.balign	BOOT_FAULT_ENTRY_SIZE
boot_fault_entries:
	.set	vector, 0
	.rept	32
	/* Vectors with a processor-pushed error code: 8, 10-14, 17, 21, 29, 30. */
	.if (vector == 8) || (vector >= 10 && vector <= 14) || (vector == 17) || (vector == 21) || (vector == 29) || (vector == 30)
	.else
	pushq	$0
	.endif
	pushq	%rdi
	movl	$vector, %edi
	jmp	boot_fault_common
	/* Pads with INT3 to the next entry; an entry that outgrew its size
	 * stops the assembly (.org cannot move backwards). */
	.org	boot_fault_entries + (vector + 1) * BOOT_FAULT_ENTRY_SIZE, 0xcc
	.set	vector, vector + 1
	.endr
	.size	boot_fault_entries, . - boot_fault_entries

	.type	boot_fault_common, @function
	.balign	16
boot_fault_common:
	cld
	PUSH_REGS_FROM_RSI
	movl	%edi, %edx		/* the vector */
	movq	%rsp, %rdi
	movq	120(%rsp), %rsi		/* pt_regs.orig_ax */
	subq	$8, %rsp
	call	boot_unexpected_exception
1:	hlt
	jmp	1b
	.size	boot_fault_common, . - boot_fault_common

	.section .note.GNU-stack, "", @progbits
