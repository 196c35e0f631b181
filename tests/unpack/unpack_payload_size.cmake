# Payload size: the test kernel and a large kernel of real code packed by
# zlib at level 9 and by libdeflate at level 12, each unpacked by the
# unpacker (tests/unpack/payload_size_bench.cpp).
#
# The large kernel is the test kernel linked with PAYLOAD_SIZE_CODE_BYTES of
# machine code taken from the system's libraries (their .text sections) as
# data: <build>/bench/test-kernel-code.elf.
set(PAYLOAD_SIZE_CODE_BYTES 0x1800000 CACHE STRING "Bytes of library code in the benchmark's large kernel")
set(_ps_dir ${CMAKE_BINARY_DIR}/bench)
set(_ps_libs "")
foreach(_lib libc.so.6 libstdc++.so.6 libcrypto.so.3 libgnutls.so.30 libclang-cpp.so.14)
    find_file(_ps_lib_${_lib} ${_lib} PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib64 /usr/lib
              NO_DEFAULT_PATH)
    if(_ps_lib_${_lib})
        list(APPEND _ps_libs ${_ps_lib_${_lib}})
    endif()
endforeach()
add_custom_command(OUTPUT ${_ps_dir}/code.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_ps_dir}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/machine_code_blob.py ${_ps_dir}/code.bin
            ${PAYLOAD_SIZE_CODE_BYTES} ${_ps_libs}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/machine_code_blob.py
    COMMENT "Taking machine code from the system's libraries"
    VERBATIM)

add_test_kernel(test-kernel-code ${_ps_dir} SOURCES ${CMAKE_CURRENT_LIST_DIR}/code_blob.S)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/code_blob.S PROPERTIES
    COMPILE_DEFINITIONS CODE_BLOB="${_ps_dir}/code.bin"
    OBJECT_DEPENDS ${_ps_dir}/code.bin)

# The benchmark: the packer's own sources (its libdeflate member) and the
# unpacker on the image's zlib build, with zlib's deflate beside it for the
# level-9 members; no sanitizers, so the times are the code's own.
set(_ps_zlib "")
foreach(_src inflate inftrees inffast adler32 deflate trees zutil)
    list(APPEND _ps_zlib ${BOOT_ZLIB_SOURCE_DIR}/${_src}.c)
endforeach()
add_host_benchmark(payload_size_bench
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/payload_size_bench.cpp
        ${CMAKE_CURRENT_LIST_DIR}/zlib_member.cpp
        ${BOOT_PAYLOAD_PACK_SOURCES}
        ${BOOT_UNPACK_SOURCES}
        ${PROJECT_SOURCE_DIR}/decompressor/runtime/boot_heap.cpp
        ${_ps_zlib}
    LIBS ${LIBDEFLATE_LIBRARY})
target_include_directories(payload_size_bench BEFORE PRIVATE ${BOOT_ZLIB_SOURCE_DIR} ${LIBDEFLATE_INCLUDE_DIR})
target_compile_definitions(payload_size_bench PRIVATE ${BOOT_ZLIB_DEFINES}
    TEST_KERNEL_ELF="${BOOT_OUT_DIR}/test-kernel.elf"
    CODE_KERNEL_ELF="${_ps_dir}/test-kernel-code.elf")
set_source_files_properties(${_ps_zlib} PROPERTIES COMPILE_OPTIONS -w)
add_dependencies(payload_size_bench test-kernel test-kernel-code)
