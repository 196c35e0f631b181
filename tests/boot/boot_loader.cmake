# The multiboot test boot loader (tests/boot/mbloader): an ELF32 that QEMU
# starts with -kernel, given the image (and an initrd) as modules; it enters
# the image's 32-bit or 64-bit boot-protocol entry. Test scaffolding only.
set(MB_DIR ${CMAKE_CURRENT_LIST_DIR}/mbloader)
add_executable(mbloader ${MB_DIR}/mb_entry.S ${MB_DIR}/mb_main.cpp)
target_include_directories(mbloader PRIVATE ${BOOT_INCLUDE_DIRS})
target_compile_options(mbloader PRIVATE
    -m32 -march=i686 -ffreestanding -fno-pie -fno-pic -mgeneral-regs-only
    -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
    -fno-tree-loop-distribute-patterns -fno-common
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc++>
    -O2 -g -Wall -Wextra)
target_link_options(mbloader PRIVATE
    -m32 -nostdlib -static -no-pie -Wl,--no-dynamic-linker
    -Wl,-T,${MB_DIR}/mbloader.ld -Wl,--build-id=none -Wl,-z,noexecstack
    -Wl,--no-warn-rwx-segments)
set_target_properties(mbloader PROPERTIES
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/boot
    POSITION_INDEPENDENT_CODE OFF
    LINK_DEPENDS ${MB_DIR}/mbloader.ld)
set(BOOT_MB_LOADER ${CMAKE_BINARY_DIR}/tests/boot/mbloader.elf CACHE INTERNAL "the multiboot test loader")
