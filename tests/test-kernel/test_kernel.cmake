# The test kernel: the project's stand-in for the kernel proper, linked like
# one (see tests/test-kernel/test-kernel.ld). Output: <build>/out/test-kernel.elf.
set(TK_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TK_FLAGS
    -ffreestanding -fPIE -fvisibility=hidden -mno-red-zone -mgeneral-regs-only
    -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none
    -fno-tree-loop-distribute-patterns -fno-common -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -nostdinc++ -O2 -g -Wall -Wextra)
set(TK_SOURCES
    ${TK_DIR}/entry.S
    ${TK_DIR}/probes.S
    ${TK_DIR}/tk_main.cpp
    ${TK_DIR}/tk_report.cpp
    ${TK_DIR}/tk_report_paging_depth.cpp
    ${TK_DIR}/tk_paging_probe.cpp
    ${TK_DIR}/tk_report_efi_devices.cpp
    ${TK_DIR}/tk_report_video.cpp
    ${TK_DIR}/tk_screen_pattern.cpp
    ${TK_DIR}/tk_report_unaccepted.cpp
    ${TK_DIR}/tk_report_boot_memory.cpp
    ${TK_DIR}/tk_report_entry_state.cpp
    ${TK_DIR}/tk_report_efi_data.cpp
    ${TK_DIR}/tk_probes.cpp
    ${TK_DIR}/tk_out.cpp
    ${TK_DIR}/tk_crc32.cpp
    ${PROJECT_SOURCE_DIR}/decompressor/extract/boot_params_sanitize.cpp)
set(TK_LINK_OPTIONS
    -nostdlib -static -no-pie -Wl,--no-dynamic-linker
    -Wl,-T,${TK_DIR}/test-kernel.ld -Wl,-q -Wl,-z,max-page-size=0x200000
    -Wl,-z,noexecstack -Wl,--build-id=none)

# add_test_kernel(<name> <output dir> [SOURCES <more>...] [OPTIONS <more>...]):
# the test kernel's sources, flags and link, plus the sources and compile
# options given; output <dir>/<name>.elf.
function(add_test_kernel name dir)
    cmake_parse_arguments(K "" "" "SOURCES;OPTIONS" ${ARGN})
    add_executable(${name} ${TK_SOURCES} ${K_SOURCES})
    target_include_directories(${name} PRIVATE ${BOOT_INCLUDE_DIRS})
    target_compile_options(${name} PRIVATE ${TK_FLAGS} ${K_OPTIONS})
    target_link_options(${name} PRIVATE ${TK_LINK_OPTIONS})
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME ${name} SUFFIX .elf
        RUNTIME_OUTPUT_DIRECTORY ${dir}
        POSITION_INDEPENDENT_CODE OFF
        LINK_DEPENDS ${TK_DIR}/test-kernel.ld)
endfunction()

add_test_kernel(test-kernel ${BOOT_OUT_DIR})
set(BOOT_TEST_KERNEL ${BOOT_OUT_DIR}/test-kernel.elf CACHE INTERNAL "the test kernel")
