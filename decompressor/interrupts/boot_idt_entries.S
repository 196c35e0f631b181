/*
 * Exception entries of the boot interrupt table. Each builds a pt_regs frame
 * on the current stack, calls its handler with RDI = the frame and RSI = the
 * error code, restores the registers from the frame (so that what the
 * handler wrote there takes effect) and returns with IRETQ.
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

	.section .note.GNU-stack, "", @progbits
