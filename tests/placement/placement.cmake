# Host tests of the placement code over synthetic machines (tests/placement).
# The machine scripts the boot random number (kaslr_get_random_long), so it
# links the placement's state and the option search without the real one;
# the tests of the placement itself add kaslr_choose_location
# (placement_host), the driver's tests script it.
add_host_library(placement_machine ${CMAKE_CURRENT_LIST_DIR}/machine.cpp)
target_link_libraries(placement_machine PUBLIC placement_no_choose_host placement_seams_host
    early_services_no_random_host boot_runtime_host fake_cpu)

# The real test-kernel payload with its build constants, for the driver's
# end-to-end test (the same generated objects as the image's).
add_host_library(placement_payload_host
    ${BOOT_PAYLOAD_DIR}/payload_blob.S
    ${BOOT_PAYLOAD_DIR}/payload_constants.S
    ${PROJECT_SOURCE_DIR}/decompressor/unpack/unpack_image.cpp)
set_source_files_properties(${BOOT_PAYLOAD_DIR}/payload_blob.S PROPERTIES
    OBJECT_DEPENDS ${BOOT_PAYLOAD_DIR}/kernel-payload.gz)
add_dependencies(placement_payload_host kernel-payload)
target_link_libraries(placement_payload_host PUBLIC boot_unpack_host)

add_host_library(placement_boot_idt_host
    ${PROJECT_SOURCE_DIR}/decompressor/interrupts/boot_idt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/idt_entry_stand_ins.cpp)

add_host_test(placement_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/efi_info_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/acpi_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/kaslr_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/extract_payload_test.cpp
    LIBS placement_driver_host placement_host placement_machine placement_payload_host
         placement_boot_idt_host)
target_compile_definitions(placement_tests PRIVATE
    TEST_KERNEL_ELF="${BOOT_OUT_DIR}/test-kernel.elf")
add_dependencies(placement_tests test-kernel)
# Linked at a fixed low address, so that the decompressor's own buffers (the
# boot heap) lie below 64 TiB as they do in the image.
target_link_options(placement_tests PRIVATE -no-pie)

# The placement's command-line options come from outside: fuzz their parse.
set(_d ${PROJECT_SOURCE_DIR}/decompressor)
add_clang_fuzzer(fuzz_kaslr_mem_options
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/fuzz_mem_options.cpp
        ${_d}/placement/kaslr_options.cpp
        ${_d}/placement/kaslr_state.cpp
        ${_d}/runtime/active_boot_params.cpp
        ${_d}/runtime/boot_heap.cpp
        ${_d}/runtime/char_class.cpp
        ${_d}/runtime/cmdline_search.cpp
        ${_d}/runtime/option_parsers.cpp
        ${_d}/runtime/simple_strtoull.cpp
        ${_d}/runtime/memory_routines.cpp
        ${_d}/runtime/string_compare.cpp
        ${_d}/runtime/early_console.cpp
        ${_d}/runtime/serial_output.cpp
        ${_d}/runtime/fatal_stop.cpp
        ${_d}/runtime/port_io.cpp
        fakes/fake_cpu.cpp
    ARGS -dict=${CMAKE_CURRENT_LIST_DIR}/mem_options.dict)

# The extraction driver with the placement and the unpacker scripted by the
# test itself (its own kaslr_choose_location and unpack_kernel), over the
# real interrupt-table teardown: linked low, and (for the "too large" check)
# as a position-independent program whose boot heap lies above 64 TiB.
add_host_test(placement_extract_checks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/extract_checks_test.cpp ${CMAKE_CURRENT_LIST_DIR}/extract_script.cpp
    LIBS placement_driver_host placement_machine placement_boot_idt_host)
target_link_options(placement_extract_checks PRIVATE -no-pie)
add_host_test(placement_extract_high
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/extract_high_test.cpp ${CMAKE_CURRENT_LIST_DIR}/extract_script.cpp
    LIBS placement_driver_host placement_machine placement_boot_idt_host)
target_compile_options(placement_extract_high PRIVATE -fPIE)
target_link_options(placement_extract_high PRIVATE -pie)
