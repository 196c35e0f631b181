// Stand-in real-mode entry until the real-mode setup program is linked in:
// it stops the processor. Weak, and in a section that the setup linker
// script places after the real entry text, so that a real realmode_start
// takes over offset 0x26c without any other change.
    .code16
    .section .entrytext.placeholder, "ax"
    .weak realmode_start
realmode_start:
    cli
1:  hlt
    jmp 1b
