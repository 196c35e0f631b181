/* The image the Apple stand-in starts, embedded whole. */
    .section .rodata
    .balign 16
    .globl ap_image_start, ap_image_end
ap_image_start:
    .incbin AP_IMAGE
ap_image_end:
    .section .note.GNU-stack, "", @progbits
