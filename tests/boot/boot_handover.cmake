# The hand-over test loader (tests/boot/handover): an EFI application of our
# own that loads the image from its FAT volume and calls the image's EFI
# hand-over entry, the road a loader that builds boot_params itself takes.
# Built twice from the same source: PE32+ for 64-bit firmware, PE32 for
# 32-bit firmware. Test scaffolding only. Outputs:
#   <build>/tests/boot/handover-x64.efi, <build>/tests/boot/handover-ia32.efi
set(HO_DIR ${CMAKE_CURRENT_LIST_DIR}/handover)
set(HO_IMAGE_BASE 0x10000000)   # handover.ld links one page above it
foreach(w 64 32)
    add_executable(handover_elf${w} ${HO_DIR}/ho_main.cpp ${CMAKE_CURRENT_LIST_DIR}/app-memory/test_app_memory.cpp)
    target_include_directories(handover_elf${w} PRIVATE ${BOOT_INCLUDE_DIRS})
    target_compile_options(handover_elf${w} PRIVATE
        -m${w} -ffreestanding -fPIE -fvisibility=hidden -mno-red-zone -mgeneral-regs-only
        -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
        -fno-tree-loop-distribute-patterns -fno-common -fno-exceptions -fno-rtti
        -fno-threadsafe-statics -nostdinc++ -O2 -g -Wall -Wextra)
    target_link_options(handover_elf${w} PRIVATE
        -m${w} -nostdlib -static -no-pie -Wl,--no-dynamic-linker -Wl,-q
        -Wl,-T,${HO_DIR}/handover.ld -Wl,--build-id=none -Wl,-z,noexecstack
        -Wl,--no-warn-rwx-segments)
    set_target_properties(handover_elf${w} PROPERTIES
        SUFFIX .elf
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/boot
        POSITION_INDEPENDENT_CODE OFF
        LINK_DEPENDS ${HO_DIR}/handover.ld)
endforeach()
target_compile_options(handover_elf32 PRIVATE -march=i686)

set(BOOT_HANDOVER_X64 ${CMAKE_BINARY_DIR}/tests/boot/handover-x64.efi CACHE INTERNAL "hand-over loader, 64-bit")
set(BOOT_HANDOVER_IA32 ${CMAKE_BINARY_DIR}/tests/boot/handover-ia32.efi CACHE INTERNAL "hand-over loader, 32-bit")
foreach(pair "64;${BOOT_HANDOVER_X64}" "32;${BOOT_HANDOVER_IA32}")
    list(GET pair 0 w)
    list(GET pair 1 out)
    add_custom_command(OUTPUT ${out}
        COMMAND python3 ${HO_DIR}/make_pe.py $<TARGET_FILE:handover_elf${w}> ${HO_IMAGE_BASE} ${out}
        DEPENDS handover_elf${w} ${HO_DIR}/make_pe.py
        COMMENT "EFI application ${out}")
endforeach()
add_custom_target(handover_apps ALL DEPENDS ${BOOT_HANDOVER_X64} ${BOOT_HANDOVER_IA32})
