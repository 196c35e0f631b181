// A 32-bit firmware function for the mixed-mode gate test, copied into the
// emulated machine at GATE_FW (its code is position-independent but for the
// record address). cdecl, keeps EBX, EBP, ESI and EDI as the convention
// asks (their upper halves are lost on the way, as on a real processor),
// and records what it found into the record at GATE_RECORD:
//   +0   the eight argument slots
//   +32  ESP at entry (the return address on top)
//   +36  CS, +40 DS, +44 CR0
// It also clears CR3, which the gate must not take back with it, and
// returns 0x12345678.

#define GATE_RECORD 0x600000

    .section .rodata.gate_fw, "a"
    .code32
    .globl gate_fw_start, gate_fw_end
gate_fw_start:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    leal 8(%ebp), %esi
    movl $GATE_RECORD, %edi
    movl $8, %ecx
    cld
    rep movsl
    leal 4(%ebp), %eax
    movl %eax, GATE_RECORD + 32
    movl %cs, %eax
    movl %eax, GATE_RECORD + 36
    movl %ds, %eax
    movl %eax, GATE_RECORD + 40
    movl %cr0, %eax
    movl %eax, GATE_RECORD + 44
    xorl %eax, %eax
    movl %eax, %cr3
    movl $0x5a5a5a5a, %ebx
    movl $0x5a5a5a5a, %ebp
    movl $0x12345678, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
gate_fw_end:
    .code64

    .section .note.GNU-stack, "", @progbits
