# Host tests, fuzzer and benchmark of the kernel payload's unpacker and of
# the payload packer.
set(UNPACK_TEST_DEFS
    TEST_KERNEL_ELF="${BOOT_OUT_DIR}/test-kernel.elf"
    TEST_PAYLOAD_DIR="${BOOT_PAYLOAD_DIR}")

add_host_test(unpack_tests
    SOURCES
        unpack/payload_fixture.cpp
        unpack/unpack_payload_test.cpp
        unpack/unpack_failure_test.cpp
        unpack/payload_pack_test.cpp
        ${PROJECT_SOURCE_DIR}/decompressor/boot_heap.cpp
    LIBS boot_unpack_host payload_pack_lib)
target_compile_definitions(unpack_tests PRIVATE ${UNPACK_TEST_DEFS})
add_dependencies(unpack_tests kernel-payload test-kernel)
