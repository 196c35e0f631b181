// The 32-bit half of SEV start-up, run by the 32-bit boot-protocol entry
// with paging off: the #VC gate and its CPUID handler (answers over the GHCB
// MSR protocol), the C-bit position and the C-bit check of the 4 GiB
// identity map. Every routine finds its data relative to its own run-time
// address; the ones head32_start calls change only EAX, ECX and EDX.

#include "boot/head_layout.h"

#define SEV_STATUS_MSR 0xc0010131
#define GHCB_MSR 0xc0010130
#define GHCB_PROTO_CPUID_REQ 0x004
#define GHCB_PROTO_CPUID_RESP 0x005
#define GHCB_PROTO_TERMINATE 0x100
#define EXIT_CODE_CPUID 0x72
#define VC_VECTOR 29
#define GATE_INTERRUPT_32 0x8e00
#define CBIT_CHECK_CR0 0x80000001
#define CBIT_MIN 32
#define CBIT_MAX 51
#define RDRAND_ATTEMPTS 100

#define VMGEXIT .byte 0xf3, 0x0f, 0x01, 0xd9

    .code32
    .section .text.sev_head32, "ax"

// load_idt_32(): the #VC gate into boot_idt_32, its address into
// boot_idt_32_desc, LIDT.
    .globl load_idt_32
    .type load_idt_32, @function
load_idt_32:
    pushl %ebx
    call 1f
1:  popl %ebx
    leal (boot_idt_32 - 1b)(%ebx), %eax
    leal (boot_idt_32_desc - 1b)(%ebx), %ecx
    movl %eax, 2(%ecx)
    pushl %eax
    pushl $VC_VECTOR
    leal (sev_vc_cpuid_handler_32 - 1b)(%ebx), %eax
    pushl %eax
    call set_idt_gate_32
    addl $12, %esp
    lidt (boot_idt_32_desc - 1b)(%ebx)
    popl %ebx
    ret
    .size load_idt_32, . - load_idt_32

// set_idt_gate_32(handler, vector, table base), arguments on the stack: one
// 32-bit interrupt gate through HEAD_CODE32_SELECTOR at base + vector * 8.
    .globl set_idt_gate_32
    .type set_idt_gate_32, @function
set_idt_gate_32:
    movl 12(%esp), %eax
    movl 8(%esp), %ecx
    leal (%eax, %ecx, 8), %eax
    movl 4(%esp), %ecx
    movl %ecx, %edx
    andl $0xffff, %edx
    orl $(HEAD_CODE32_SELECTOR << 16), %edx
    movl %edx, (%eax)
    andl $0xffff0000, %ecx
    orl $GATE_INTERRUPT_32, %ecx
    movl %ecx, 4(%eax)
    ret
    .size set_idt_gate_32, . - set_idt_gate_32

// sev_msr_cpuid_32(register index 0-3, leaf), arguments on the stack:
// EAX = 0 and EDX = the register's value, or EAX = -1 for a bad reply.
// Changes EAX, ECX, EDX.
    .globl sev_msr_cpuid_32
    .type sev_msr_cpuid_32, @function
sev_msr_cpuid_32:
    movl 4(%esp), %eax
    shll $30, %eax
    orl $GHCB_PROTO_CPUID_REQ, %eax
    movl 8(%esp), %edx
    movl $GHCB_MSR, %ecx
    wrmsr
    VMGEXIT
    rdmsr
    andl $0x3fffffff, %eax                  // code and bits 29:12
    cmpl $GHCB_PROTO_CPUID_RESP, %eax
    jne 1f
    xorl %eax, %eax
    ret
1:  movl $-1, %eax
    ret
    .size sev_msr_cpuid_32, . - sev_msr_cpuid_32

// The #VC handler: error code (exit code), EIP, CS, EFLAGS on the stack.
// Answers CPUID and returns behind it; anything else ends in a termination
// request, repeated after every wake-up.
    .globl sev_vc_cpuid_handler_32
    .type sev_vc_cpuid_handler_32, @function
sev_vc_cpuid_handler_32:
    pushl %eax
    pushl %ebx
    pushl %ecx
    pushl %edx
    // 0: EDX, 4: ECX, 8: EBX, 12: EAX, 16: exit code, 20: EIP
    cmpl $EXIT_CODE_CPUID, 16(%esp)
    jne .Lvc_fail
    movl 12(%esp), %ebx                     // leaf

    pushl %ebx
    pushl $0
    call sev_msr_cpuid_32
    addl $8, %esp
    testl %eax, %eax
    jnz .Lvc_fail
    movl %edx, 12(%esp)

    pushl %ebx
    pushl $1
    call sev_msr_cpuid_32
    addl $8, %esp
    testl %eax, %eax
    jnz .Lvc_fail
    movl %edx, 8(%esp)

    pushl %ebx
    pushl $2
    call sev_msr_cpuid_32
    addl $8, %esp
    testl %eax, %eax
    jnz .Lvc_fail
    movl %edx, 4(%esp)

    pushl %ebx
    pushl $3
    call sev_msr_cpuid_32
    addl $8, %esp
    testl %eax, %eax
    jnz .Lvc_fail
    movl %edx, 0(%esp)

    // The answers that the SEV test relies on must make sense.
    cmpl $0x80000000, %ebx
    jne 1f
    cmpl $0x8000001f, 12(%esp)
    jb .Lvc_fail
1:  cmpl $0x8000001f, %ebx
    jne 2f
    testl $2, 12(%esp)
    jz .Lvc_fail
2:  popl %edx
    popl %ecx
    popl %ebx
    popl %eax
    addl $4, %esp                           // the exit code
    addl $2, (%esp)                         // past CPUID
    iret

.Lvc_fail:
    movl $GHCB_MSR, %ecx
    movl $GHCB_PROTO_TERMINATE, %eax
    xorl %edx, %edx
    wrmsr
    VMGEXIT
    hlt
    jmp .Lvc_fail
    .size sev_vc_cpuid_handler_32, . - sev_vc_cpuid_handler_32

// sev_get_c_bit_position_32(): EAX = the C-bit position when SEV is active,
// else 0. A position outside 32-51 cannot be right: halt for good.
    .globl sev_get_c_bit_position_32
    .type sev_get_c_bit_position_32, @function
sev_get_c_bit_position_32:
    pushl %ebx
    movl $0x80000000, %eax
    xorl %ecx, %ecx
    cpuid
    cmpl $0x8000001f, %eax
    jb .Lno_sev
    movl $0x8000001f, %eax
    xorl %ecx, %ecx
    cpuid
    btl $1, %eax
    jnc .Lno_sev
    pushl %ebx
    movl $SEV_STATUS_MSR, %ecx
    rdmsr
    popl %ebx
    btl $0, %eax
    jnc .Lno_sev
    movl %ebx, %eax
    andl $0x3f, %eax
    cmpl $CBIT_MIN, %eax
    jb .Lbad_cbit
    cmpl $CBIT_MAX, %eax
    ja .Lbad_cbit
    popl %ebx
    ret
.Lno_sev:
    xorl %eax, %eax
    popl %ebx
    ret
.Lbad_cbit:
    hlt
    jmp .Lbad_cbit
    .size sev_get_c_bit_position_32, . - sev_get_c_bit_position_32

// sev_verify_cbit_32(): with CR3 = the new identity map, PAE and LME set and
// paging off, writes a random value, turns paging on and reads it back
// through the map; a mismatch (or no random value) halts for good.
    .globl sev_verify_cbit_32
    .type sev_verify_cbit_32, @function
sev_verify_cbit_32:
    pushl %ebx
    pushl %esi
    pushl %edi
    call 1f
1:  popl %edi
    movl (sev_status_word - 1b)(%edi), %eax
    orl (sev_status_word + 4 - 1b)(%edi), %eax
    jz .Lcbit_done

    movl $1, %eax
    xorl %ecx, %ecx
    cpuid
    btl $30, %ecx                           // RDRAND
    jnc .Lcbit_stop

    movl $RDRAND_ATTEMPTS, %ecx
2:  rdrand %eax
    jc 3f
    loop 2b
    jmp .Lcbit_stop
3:  movl $RDRAND_ATTEMPTS, %ecx
4:  rdrand %edx
    jc 5f
    loop 4b
    jmp .Lcbit_stop
5:  movl %eax, (cbit_check_value - 1b)(%edi)
    movl %edx, (cbit_check_value + 4 - 1b)(%edi)

    movl %cr0, %esi
    movl $CBIT_CHECK_CR0, %ebx
    movl %ebx, %cr0
    cmpl (cbit_check_value - 1b)(%edi), %eax
    jne .Lcbit_stop
    cmpl (cbit_check_value + 4 - 1b)(%edi), %edx
    jne .Lcbit_stop
    movl %esi, %cr0

.Lcbit_done:
    popl %edi
    popl %esi
    popl %ebx
    ret
.Lcbit_stop:
    hlt
    jmp .Lcbit_stop
    .size sev_verify_cbit_32, . - sev_verify_cbit_32

    .section .data.sev_head32, "aw"
    .balign 8
    .globl boot_idt_32
boot_idt_32:
    .fill 32, 8, 0
    .size boot_idt_32, . - boot_idt_32
    .globl boot_idt_32_desc
boot_idt_32_desc:
    .word 0xff
    .long 0
    .size boot_idt_32_desc, . - boot_idt_32_desc
