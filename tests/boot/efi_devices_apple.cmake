# The Apple stand-in (tests/boot/apple): an EFI application of our own that
# makes OVMF look like Apple firmware to the image it embeds and starts.
# Test scaffolding only; 64-bit firmware. Output:
#   <build>/tests/boot/apple-x64.efi
set(AP_DIR ${CMAKE_CURRENT_LIST_DIR}/apple)
add_executable(apple_standin_elf ${AP_DIR}/ap_main.cpp ${AP_DIR}/ap_image.S ${CMAKE_CURRENT_LIST_DIR}/app-memory/test_app_memory.cpp)
target_include_directories(apple_standin_elf PRIVATE ${BOOT_INCLUDE_DIRS})
target_compile_definitions(apple_standin_elf PRIVATE AP_IMAGE="${BOOT_IMAGE}")
target_compile_options(apple_standin_elf PRIVATE
    -m64 -ffreestanding -fPIE -fvisibility=hidden -mno-red-zone -mgeneral-regs-only
    -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
    -fno-tree-loop-distribute-patterns -fno-common -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -nostdinc++ -O2 -g -Wall -Wextra)
target_link_options(apple_standin_elf PRIVATE
    -m64 -nostdlib -static -no-pie -Wl,--no-dynamic-linker -Wl,-q
    -Wl,-T,${AP_DIR}/apple.ld -Wl,--build-id=none -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments)
set_target_properties(apple_standin_elf PROPERTIES
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/boot
    POSITION_INDEPENDENT_CODE OFF
    LINK_DEPENDS ${AP_DIR}/apple.ld)
set_source_files_properties(${AP_DIR}/ap_image.S PROPERTIES OBJECT_DEPENDS ${BOOT_IMAGE})
add_dependencies(apple_standin_elf bootimage)
set(BOOT_APPLE_X64 ${CMAKE_BINARY_DIR}/tests/boot/apple-x64.efi CACHE INTERNAL "Apple stand-in, 64-bit")
add_custom_command(OUTPUT ${BOOT_APPLE_X64}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/handover/make_pe.py $<TARGET_FILE:apple_standin_elf>
            0x10000000 ${BOOT_APPLE_X64}
    DEPENDS apple_standin_elf ${CMAKE_CURRENT_LIST_DIR}/handover/make_pe.py
    COMMENT "EFI application ${BOOT_APPLE_X64}")
add_custom_target(apple_standin_app ALL DEPENDS ${BOOT_APPLE_X64})
