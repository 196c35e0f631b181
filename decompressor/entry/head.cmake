# The boot-protocol entries of the decompressor (32-bit and 64-bit head code,
# self-relocation) with the plain-machine paths of the calls they make into
# confidential-guest support and the paging-level switch, and the linker
# script of the protected-mode part (used by tools/image_layout.cmake).
add_image64_objects(decompressor_head
    ${CMAKE_CURRENT_LIST_DIR}/head32.S
    ${CMAKE_CURRENT_LIST_DIR}/head64.S
    ${CMAKE_CURRENT_LIST_DIR}/../stand-ins/head_seams.S)
set_property(GLOBAL PROPERTY BOOT_IMAGE_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/image.ld)
