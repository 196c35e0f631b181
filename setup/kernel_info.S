// kernel_info: the record that loaders find at protected-mode start +
// hdr.kernel_info_offset. No code of the image reads it.

#define SETUP_DATA_TYPE_LIMIT 0x80000009

    .section .rodata.kernel_info, "a"
    .balign 4
    .globl kernel_info
kernel_info:
    .ascii "KvBx"                       // magic
    .long kernel_info_end - kernel_info // header_size
    .long kernel_info_end - kernel_info // total_size
    .long SETUP_DATA_TYPE_LIMIT         // max_setup_data_type
kernel_info_end:
    .size kernel_info, . - kernel_info
