// Plain-machine paths of the calls that the head code makes into
// confidential-guest support: no C-bit, nothing to verify, no SEV to enable.
// All weak, so the real routines replace them when they are linked in.

    .code32
    .text
    // load_idt_32(): the 32-bit boot IDT (#VC only matters under SEV-ES).
    .weak load_idt_32
    .type load_idt_32, @function
load_idt_32:
    ret
    .size load_idt_32, . - load_idt_32

    // sev_get_c_bit_position_32(): EAX = C-bit position, 0 without SEV.
    .weak sev_get_c_bit_position_32
    .type sev_get_c_bit_position_32, @function
sev_get_c_bit_position_32:
    xorl %eax, %eax
    ret
    .size sev_get_c_bit_position_32, . - sev_get_c_bit_position_32

    // sev_verify_cbit_32(): returns when the encryption bit is consistent.
    .weak sev_verify_cbit_32
    .type sev_verify_cbit_32, @function
sev_verify_cbit_32:
    ret
    .size sev_verify_cbit_32, . - sev_verify_cbit_32

    .code64
    // sev_detect_and_enable(boot_params): nothing to do without SEV.
    .weak sev_detect_and_enable
    .type sev_detect_and_enable, @function
sev_detect_and_enable:
    ret
    .size sev_detect_and_enable, . - sev_detect_and_enable
