# The boot-protocol entries of the decompressor (32-bit and 64-bit head code,
# self-relocation) and the linker script of the protected-mode part (used by
# tools/image_layout.cmake).
add_image64_objects(decompressor_head
    ${CMAKE_CURRENT_LIST_DIR}/head32.S
    ${CMAKE_CURRENT_LIST_DIR}/head64.S)
set_property(GLOBAL PROPERTY BOOT_IMAGE_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/image.ld)
