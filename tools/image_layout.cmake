# The final links and the image file:
#   image/setup.elf        every setup-16 object, linked by setup/setup.ld
#   image/pm.elf           every image-64 object (decompressor, EFI stub,
#                          confidential-guest code, zlib), linked by
#                          decompressor/entry/image.ld at base 0
#   image/pm-rebased.elf   the same link at another base: the
#                          position-independence check compares the bytes
#   image/bootimage.unsigned  laid out by tools/image_layout.py
#                          (out/bootimage.map lists the derived values)
#   out/bootimage          the same, signed (tools/image_signing.cmake)
# The links need every object library of the tree, so they are made at the
# end of the top-level directory (deferred call); pm.elf goes through the
# image gate.
set(BOOT_IMAGE_DIR ${CMAKE_BINARY_DIR}/image CACHE INTERNAL "final links of the image")
set(BOOT_IMAGE ${BOOT_OUT_DIR}/bootimage CACHE INTERNAL "the bootable image")
set(BOOT_IMAGE_LAYOUT_TOOL ${CMAKE_CURRENT_LIST_DIR}/image_layout.py CACHE INTERNAL "")
set(BOOT_IMAGE_REBASE 0x40000000 CACHE INTERNAL "second base of the position-independence check")
set_property(GLOBAL PROPERTY BOOT_IMAGE_FINAL_LINK ${BOOT_IMAGE_DIR}/pm.elf)
set_property(GLOBAL APPEND PROPERTY BOOT_GATE_LINKED ${BOOT_IMAGE_DIR}/pm.elf)
set_property(GLOBAL APPEND PROPERTY BOOT_GATE_LINKED_DEPENDS image-pm-link)

function(boot_image_final_link)
    get_property(libs64 GLOBAL PROPERTY BOOT_IMAGE64_LIBS)
    get_property(libs16 GLOBAL PROPERTY BOOT_SETUP16_LIBS)
    get_property(ld64 GLOBAL PROPERTY BOOT_IMAGE_LINKER_SCRIPT)
    get_property(ld16 GLOBAL PROPERTY BOOT_SETUP_LINKER_SCRIPT)
    set(dir ${BOOT_IMAGE_DIR})
    set(objs64 "")
    foreach(l ${libs64})
        list(APPEND objs64 $<TARGET_OBJECTS:${l}>)
    endforeach()
    set(objs16 "")
    foreach(l ${libs16})
        list(APPEND objs16 $<TARGET_OBJECTS:${l}>)
    endforeach()
    set(ld64_flags -pie -nostdlib --no-dynamic-linker -z noexecstack -z norelro
        -z max-page-size=0x1000 --build-id=none --no-warn-rwx-segments --gc-sections -T ${ld64})
    add_custom_command(OUTPUT ${dir}/pm.elf
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ld ${ld64_flags} --defsym=IMAGE_BASE=0 -o ${dir}/pm.elf ${objs64}
        DEPENDS ${libs64} ${objs64} ${ld64}
        COMMENT "Linking the protected-mode part of the image"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_command(OUTPUT ${dir}/pm-rebased.elf
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ld ${ld64_flags} --defsym=IMAGE_BASE=${BOOT_IMAGE_REBASE}
                -o ${dir}/pm-rebased.elf ${objs64}
        DEPENDS ${libs64} ${objs64} ${ld64}
        COMMENT "Linking the protected-mode part at a second base"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_command(OUTPUT ${dir}/setup.elf
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ld -m elf_i386 -nostdlib --build-id=none -z noexecstack --gc-sections
                --no-warn-rwx-segments -T ${ld16} -o ${dir}/setup.elf ${objs16}
        DEPENDS ${libs16} ${objs16} ${ld16}
        COMMENT "Linking the real-mode setup program"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_command(OUTPUT ${BOOT_IMAGE_UNSIGNED} ${BOOT_IMAGE}.map
        COMMAND python3 ${BOOT_IMAGE_LAYOUT_TOOL} --setup ${dir}/setup.elf --pm ${dir}/pm.elf
                --constants ${BOOT_PAYLOAD_DIR}/payload.constants
                --out ${BOOT_IMAGE_UNSIGNED} --map ${BOOT_IMAGE}.map
        DEPENDS ${dir}/setup.elf ${dir}/pm.elf ${BOOT_IMAGE_LAYOUT_TOOL} ${BOOT_TOOL_MODULES}
                ${BOOT_PAYLOAD_DIR}/payload.constants kernel-payload
        COMMENT "Laying out the image file"
        VERBATIM)
    boot_image_sign(${BOOT_IMAGE_UNSIGNED} ${BOOT_IMAGE})
    add_custom_target(image-pm-link DEPENDS ${dir}/pm.elf)
    add_custom_target(bootimage ALL DEPENDS ${BOOT_IMAGE} ${dir}/pm-rebased.elf)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL boot_image_final_link)
