/*
 * Delivers a synthetic exception to an entry stub on the host, the way the
 * processor does in 64-bit mode without a stack switch: align RSP to 16,
 * push SS, RSP, RFLAGS, CS, RIP (and an error code when the vector has
 * one), then jump to the entry with every general register preloaded. The
 * stub's IRETQ (same privilege level) comes back to entry_resume, or to
 * entry_resume_alt when the handler moved pt_regs.ip there.
 *
 * void deliver_exception(void (*entry)(void), struct entry_cpu_state *state);
 *
 * struct entry_cpu_state (all u64):
 *   0x00 in[16]   rax rbx rcx rdx rsi rdi rbp r8 r9 r10 r11 r12 r13 r14 r15 (+pad)
 *   0x80 out[16]  the same registers after the IRETQ
 *   0x100 error_code, 0x108 has_error_code, 0x110 set_df
 *   0x118 flags_after, 0x120 resumed_at (1 entry_resume, 2 entry_resume_alt)
 *   0x128 frame_rsp   (RSP value pushed into the frame)
 *   0x130 frame_rip   (the address pushed as RIP: entry_resume)
 *   0x138 frame_cs, 0x140 frame_ss, 0x148 frame_flags
 *   0x150 rip_in      (0, or the address to push as RIP instead: an
 *                     instruction of the test's own that ends in a jump to
 *                     entry_resume)
 */
	.text
	.globl	deliver_exception, entry_resume, entry_resume_alt

deliver_exception:
	pushq	%rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsi, saved_state(%rip)
	movq	%rdi, saved_entry(%rip)
	movq	%rsp, saved_rsp(%rip)

	movq	%rsp, %rax
	andq	$-16, %rsp
	xorl	%ecx, %ecx
	movw	%ss, %cx
	movq	%rcx, 0x140(%rsi)
	pushq	%rcx			/* SS */
	movq	%rax, 0x128(%rsi)
	pushq	%rax			/* RSP */
	pushfq
	cmpq	$0, 0x110(%rsi)
	je	1f
	orq	$0x400, (%rsp)		/* DF */
1:	movq	(%rsp), %rcx
	movq	%rcx, 0x148(%rsi)
	xorl	%ecx, %ecx
	movw	%cs, %cx
	movq	%rcx, 0x138(%rsi)
	pushq	%rcx			/* CS */
	leaq	entry_resume(%rip), %rcx
	cmpq	$0, 0x150(%rsi)
	je	4f
	movq	0x150(%rsi), %rcx	/* an interrupted instruction of the test's */
4:	movq	%rcx, 0x130(%rsi)
	pushq	%rcx			/* RIP */
	cmpq	$0, 0x108(%rsi)
	je	2f
	pushq	0x100(%rsi)		/* error code */
2:
	/* The interrupted context: its flags (DF included) and registers. */
	pushq	0x148(%rsi)
	popfq
	movq	0x00(%rsi), %rax
	movq	0x08(%rsi), %rbx
	movq	0x10(%rsi), %rcx
	movq	0x18(%rsi), %rdx
	movq	0x28(%rsi), %rdi
	movq	0x30(%rsi), %rbp
	movq	0x38(%rsi), %r8
	movq	0x40(%rsi), %r9
	movq	0x48(%rsi), %r10
	movq	0x50(%rsi), %r11
	movq	0x58(%rsi), %r12
	movq	0x60(%rsi), %r13
	movq	0x68(%rsi), %r14
	movq	0x70(%rsi), %r15
	movq	0x20(%rsi), %rsi
	jmp	*saved_entry(%rip)

entry_resume:
	movq	$1, resume_mark(%rip)
	jmp	3f
entry_resume_alt:
	movq	$2, resume_mark(%rip)
3:
	pushfq
	popq	flags_after(%rip)
	cld
	pushq	%rsi
	movq	saved_state(%rip), %rsi
	movq	%rax, 0x80(%rsi)
	movq	%rbx, 0x88(%rsi)
	movq	%rcx, 0x90(%rsi)
	movq	%rdx, 0x98(%rsi)
	popq	%rax
	movq	%rax, 0xa0(%rsi)
	movq	%rdi, 0xa8(%rsi)
	movq	%rbp, 0xb0(%rsi)
	movq	%r8, 0xb8(%rsi)
	movq	%r9, 0xc0(%rsi)
	movq	%r10, 0xc8(%rsi)
	movq	%r11, 0xd0(%rsi)
	movq	%r12, 0xd8(%rsi)
	movq	%r13, 0xe0(%rsi)
	movq	%r14, 0xe8(%rsi)
	movq	%r15, 0xf0(%rsi)
	movq	flags_after(%rip), %rax
	movq	%rax, 0x118(%rsi)
	movq	resume_mark(%rip), %rax
	movq	%rax, 0x120(%rsi)
	movq	saved_rsp(%rip), %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	ret

	.bss
	.balign	8
saved_state:	.quad	0
saved_entry:	.quad	0
saved_rsp:	.quad	0
flags_after:	.quad	0
resume_mark:	.quad	0

	.section .note.GNU-stack, "", @progbits
