// The records at the start of the setup area that loaders read: the setup
// header at image offset 0x1f1 (with the two-byte jump to the real-mode
// entry at 0x200), the .compat entry list, the version text and the setup
// signature. Fields that depend on where things land in the final file
// (setup_sects, syssize, payload_offset, payload_length, init_size,
// handover_offset, kernel_info_offset and the .compat entry) are left 0 here;
// tools/image_layout.py fills them when it lays out the image.

#define BOOT_STACK_SIZE 0x400
#define SETUP_END 0x5a20             // the setup program ends here (its link checks it)

    .code16
    .section .header, "a"
    .globl hdr
hdr:
setup_sects:        .byte 0             // 0x1f1 (layout tool)
root_flags:         .word 1             // 0x1f2
syssize:            .long 0             // 0x1f4 (layout tool)
ram_size:           .word 0             // 0x1f8
vid_mode:           .word 0xffff        // 0x1fa normal VGA
root_dev:           .word 0             // 0x1fc
boot_flag:          .word 0xaa55        // 0x1fe
    // 0x200: the loader enters here with IP = 0 in segment + 0x20.
    .globl setup_jump
setup_jump:
    .byte 0xeb
    .byte realmode_start - 1f
1:
header:             .ascii "HdrS"       // 0x202
version:            .word 0x020f        // 0x206 boot protocol 2.15
realmode_swtch:     .long 0             // 0x208
start_sys_seg:      .word 0x1000        // 0x20c
kernel_version:     .word kernel_version_text - 0x200   // 0x20e
type_of_loader:     .byte 0             // 0x210
loadflags:          .byte 0x01          // 0x211 LOADFLAG_LOADED_HIGH
setup_move_size:    .word 0x8000        // 0x212
code32_start:       .long 0x100000      // 0x214
ramdisk_image:      .long 0             // 0x218
ramdisk_size:       .long 0             // 0x21c
bootsect_kludge:    .long 0             // 0x220
heap_end_ptr:       .word SETUP_END + BOOT_STACK_SIZE - 0x200  // 0x224
ext_loader_ver:     .byte 0             // 0x226
ext_loader_type:    .byte 0             // 0x227
cmd_line_ptr:       .long 0             // 0x228
initrd_addr_max:    .long 0x7fffffff    // 0x22c
kernel_alignment:   .long 0x200000      // 0x230
relocatable_kernel: .byte 1             // 0x234
min_alignment:      .byte 0x15          // 0x235
xloadflags:         .word 0x7f          // 0x236
cmdline_size:       .long 0x7ff         // 0x238
hardware_subarch:   .long 0             // 0x23c
hardware_subarch_data: .quad 0          // 0x240
payload_offset:     .long 0             // 0x248 (layout tool)
payload_length:     .long 0             // 0x24c (layout tool)
setup_data:         .quad 0             // 0x250
pref_address:       .quad 0x1000000     // 0x258
init_size:          .long 0             // 0x260 (layout tool)
handover_offset:    .long 0             // 0x264 (layout tool)
kernel_info_offset: .long 0             // 0x268 (layout tool)
hdr_end:
    .if hdr_end - hdr - 123
    .error "setup_header must be 123 bytes"
    .endif

    // One compat_entry_record {type, size, machine, entry} and the type-0
    // record that ends the list; the entry is filled by the layout tool.
    .section .compat, "a"
    .globl compat_entry_records
compat_entry_records:
    .byte 1, 8
    .word 0x14c
    .long 0
    .quad 0

    .section .rodata.version, "a"
    .globl kernel_version_text
kernel_version_text:
    .asciz BOOT_VERSION_TEXT
