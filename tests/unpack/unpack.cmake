# Host tests, fuzzers and benchmark of the kernel payload's unpacker and of
# the payload packer.
# The test kernel is compiled with -g; the packer must make the same payload
# of it as of the same kernel compiled without (-g0 comes last and wins).
add_test_kernel(test-kernel-nodebug ${CMAKE_BINARY_DIR}/tests OPTIONS -g0)
set(UNPACK_TEST_DEFS
    TEST_KERNEL_ELF="${BOOT_OUT_DIR}/test-kernel.elf"
    TEST_KERNEL_NODEBUG_ELF="${CMAKE_BINARY_DIR}/tests/test-kernel-nodebug.elf"
    TEST_PAYLOAD_DIR="${BOOT_PAYLOAD_DIR}")

add_host_test(unpack_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/payload_fixture.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unpack_payload_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/unpack_failure_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/payload_pack_test.cpp
        ${PROJECT_SOURCE_DIR}/decompressor/runtime/boot_heap.cpp
    LIBS boot_unpack_host payload_pack_lib)
target_compile_definitions(unpack_tests PRIVATE ${UNPACK_TEST_DEFS})
add_dependencies(unpack_tests kernel-payload test-kernel test-kernel-nodebug)

# The fuzzer: zlib's C sources are compiled by clang as C into an archive of
# their own (add_clang_fuzzer compiles everything else as C++).
find_program(CLANG_C clang)
if(CLANGXX AND CLANG_C)
    set(_fz ${CMAKE_BINARY_DIR}/fuzz/unpack-zlib)
    set(_fz_objs "")
    foreach(_src inflate inftrees inffast adler32)
        add_custom_command(OUTPUT ${_fz}/${_src}.o
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_fz}
            COMMAND ${CLANG_C} -c -g -O1 -w -fsanitize=address,undefined,fuzzer-no-link
                    -DZ_SOLO -DNO_GZIP -DZ_PREFIX -I${BOOT_ZLIB_SOURCE_DIR}
                    ${BOOT_ZLIB_SOURCE_DIR}/${_src}.c -o ${_fz}/${_src}.o
            DEPENDS ${BOOT_ZLIB_SOURCE_DIR}/${_src}.c
            VERBATIM)
        list(APPEND _fz_objs ${_fz}/${_src}.o)
    endforeach()
    add_custom_command(OUTPUT ${_fz}/libunpack-zlib.a
        COMMAND ${CMAKE_COMMAND} -E rm -f ${_fz}/libunpack-zlib.a
        COMMAND ar rcs ${_fz}/libunpack-zlib.a ${_fz_objs}
        DEPENDS ${_fz_objs}
        VERBATIM)
    # A seed whose member libdeflate made (the packer's compressor), from the
    # wrapped small kernel.
    add_executable(fuzz_seed_member ${CMAKE_CURRENT_LIST_DIR}/fuzz_seed_member.cpp)
    target_include_directories(fuzz_seed_member PRIVATE ${BOOT_INCLUDE_DIRS})
    target_link_libraries(fuzz_seed_member PRIVATE payload_pack_lib)
    set(_seed_small ${CMAKE_CURRENT_LIST_DIR}/fuzz-seeds/small-kernel.bin)
    set(_seed_member ${CMAKE_BINARY_DIR}/fuzz/unpack-seeds/small-kernel-libdeflate.bin)
    add_custom_command(OUTPUT ${_seed_member}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz/unpack-seeds
        COMMAND fuzz_seed_member ${_seed_small} ${_seed_member}
        DEPENDS fuzz_seed_member ${_seed_small}
        VERBATIM)
    add_clang_fuzzer(unpack_fuzz
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/unpack_fuzz.cpp
            ${BOOT_UNPACK_SOURCES}
            ${PROJECT_SOURCE_DIR}/decompressor/runtime/boot_heap.cpp
            ${PROJECT_SOURCE_DIR}/decompressor/unpack/zlib_support.cpp
            ${_fz}/libunpack-zlib.a
        DEFINES ${BOOT_ZLIB_DEFINES}
        INCLUDES ${BOOT_ZLIB_SOURCE_DIR}
        DEPENDS ${_fz}/libunpack-zlib.a ${_seed_member}
        ARGS -seed_inputs=${_seed_small},${_seed_member})

    # The packer's fuzzer: the packer's steps (libdeflate member) and, for
    # every kernel it accepts, the unpacker over its payload; seeded with a
    # small kernel ELF that every step reads (pack_fuzz_seed.py).
    set(_pack_seed ${CMAKE_BINARY_DIR}/fuzz/pack-seeds/small-kernel.elf)
    add_custom_command(OUTPUT ${_pack_seed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz/pack-seeds
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/pack_fuzz_seed.py ${_pack_seed}
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pack_fuzz_seed.py
        VERBATIM)
    add_clang_fuzzer(pack_fuzz
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/pack_fuzz.cpp
            ${BOOT_PAYLOAD_PACK_SOURCES}
            ${BOOT_UNPACK_SOURCES}
            ${PROJECT_SOURCE_DIR}/decompressor/runtime/boot_heap.cpp
            ${PROJECT_SOURCE_DIR}/decompressor/unpack/zlib_support.cpp
            ${_fz}/libunpack-zlib.a
            ${LIBDEFLATE_LIBRARY}
        DEFINES ${BOOT_ZLIB_DEFINES}
        INCLUDES ${BOOT_ZLIB_SOURCE_DIR}
        DEPENDS ${_fz}/libunpack-zlib.a ${_pack_seed}
        ARGS -seed_inputs=${_pack_seed})
endif()

# The benchmark runs the image's own code: the unpacker, zlib and the image's
# memory routines and boot heap, as the image links them (image-64 objects,
# image flags), in one relocatable object whose entry points are renamed
# into namespace image_code and whose other symbols are local
# (image_code_object.py). Beside it, for comparison, the same sources
# built for the host, and zlib's deflate to make the large member.
set(_bench_image_objs
    "$<FILTER:$<TARGET_OBJECTS:boot_unpack_image>,EXCLUDE,/unpack_image[.]cpp[.]o$>"
    $<TARGET_OBJECTS:boot_zlib_image>
    "$<FILTER:$<TARGET_OBJECTS:boot_runtime>,INCLUDE,/(memory_routines|boot_heap)[.]cpp[.]o$>")
set(_bench_image_code ${CMAKE_BINARY_DIR}/bench/unpack-image-code.o)
add_custom_command(OUTPUT ${_bench_image_code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bench
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/image_code_object.py
            ${_bench_image_code} image_code
            --export unpack_kernel_from --export apply_relocations
            --export z_inflateInit2_ --export z_inflate --export z_inflateEnd
            ${_bench_image_objs}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/image_code_object.py
            boot_unpack_image boot_zlib_image boot_runtime ${_bench_image_objs}
    COMMENT "Linking the image's unpacker code for the benchmark"
    COMMAND_EXPAND_LISTS VERBATIM)
set_source_files_properties(${_bench_image_code} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
set(_bench_zlib "")
foreach(_src inflate inftrees inffast adler32 deflate trees zutil)
    list(APPEND _bench_zlib ${BOOT_ZLIB_SOURCE_DIR}/${_src}.c)
endforeach()
add_host_benchmark(unpack_bench
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/unpack_bench.cpp
        ${CMAKE_CURRENT_LIST_DIR}/zlib_member.cpp
        ${BOOT_UNPACK_SOURCES}
        ${PROJECT_SOURCE_DIR}/decompressor/runtime/boot_heap.cpp
        ${_bench_zlib}
        ${_bench_image_code})
target_include_directories(unpack_bench BEFORE PRIVATE ${BOOT_ZLIB_SOURCE_DIR})
target_compile_definitions(unpack_bench PRIVATE ${BOOT_ZLIB_DEFINES} ${UNPACK_TEST_DEFS})
set_source_files_properties(${_bench_zlib} PROPERTIES COMPILE_OPTIONS -w)
add_dependencies(unpack_bench kernel-payload)
