# Boot tests of what the EFI stub hands the kernel from the firmware
# (tests/boot/efi_data_boot_test.py): initrd, "initrd=" files, TPM event log,
# random seed, Secure Boot, and the build's signature. Every case is its own
# ctest test; each stops QEMU itself and runs under a ctest timeout as well.
#
# The seed test loader (tests/boot/seedloader): a 64-bit EFI application of
# our own that installs an earlier seed table and starts the image. Test
# scaffolding only. Output: <build>/tests/boot/seedloader-x64.efi
set(SL_DIR ${CMAKE_CURRENT_LIST_DIR}/seedloader)
add_executable(seedloader_elf ${SL_DIR}/sl_main.cpp ${CMAKE_CURRENT_LIST_DIR}/app-memory/test_app_memory.cpp)
target_include_directories(seedloader_elf PRIVATE ${BOOT_INCLUDE_DIRS})
target_compile_options(seedloader_elf PRIVATE
    -m64 -ffreestanding -fPIE -fvisibility=hidden -mno-red-zone -mgeneral-regs-only
    -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
    -fno-tree-loop-distribute-patterns -fno-common -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -nostdinc++ -O2 -g -Wall -Wextra)
target_link_options(seedloader_elf PRIVATE
    -m64 -nostdlib -static -no-pie -Wl,--no-dynamic-linker -Wl,-q
    -Wl,-T,${SL_DIR}/seedloader.ld -Wl,--build-id=none -Wl,-z,noexecstack
    -Wl,--no-warn-rwx-segments)
set_target_properties(seedloader_elf PROPERTIES
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/boot
    POSITION_INDEPENDENT_CODE OFF
    LINK_DEPENDS ${SL_DIR}/seedloader.ld)
set(BOOT_SEED_LOADER ${CMAKE_BINARY_DIR}/tests/boot/seedloader-x64.efi)
add_custom_command(OUTPUT ${BOOT_SEED_LOADER}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/handover/make_pe.py $<TARGET_FILE:seedloader_elf>
            0x10000000 ${BOOT_SEED_LOADER}
    DEPENDS seedloader_elf ${CMAKE_CURRENT_LIST_DIR}/handover/make_pe.py
    COMMENT "EFI application ${BOOT_SEED_LOADER}")
add_custom_target(seedloader_app ALL DEPENDS ${BOOT_SEED_LOADER})

add_boot_test_script(efi_data ${CMAKE_CURRENT_LIST_DIR}/efi_data_boot_test.py TIMEOUT 300
    UEFI_TIMEOUT 480
    ARGS --image ${BOOT_IMAGE} --unsigned ${BOOT_IMAGE_UNSIGNED} --cert ${BOOT_SIGNING_CERT_IN_USE}
         --seed-loader ${BOOT_SEED_LOADER})
# These two run no QEMU: checks of the image file and of its signing tool.
set_tests_properties(efi_data.signature_table efi_data.sign_tool_refuses PROPERTIES LABELS image TIMEOUT 60)
