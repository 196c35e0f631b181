# Host tests of the stub's main flow, options, memory map and exit from boot
# services, and placement, against the simulated firmware in both widths;
# and a fuzzer of the two parsers of outside input (load options, options).
add_host_library(efi_flow_test_support ${CMAKE_CURRENT_LIST_DIR}/flow_support.cpp)
target_link_libraries(efi_flow_test_support PUBLIC efi_flow_host efi_console_host fake_efi efi_width_host
    early_services_host boot_runtime_host fake_cpu)

add_host_test(efi_flow_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/exit_boot_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/placement_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/main_flow_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/flow_later_steps.cpp
    LIBS efi_flow_test_support)
fake_efi_low_image(efi_flow_test)

# The load options and the command line come from outside the image.
set(_e ${PROJECT_SOURCE_DIR}/efi-stub)
set(_d ${PROJECT_SOURCE_DIR}/decompressor)
# The option code with what it links against, shared by this fuzzer and the
# "initrd=" fuzzer (efi_stub_data.cmake).
set(EFI_OPTIONS_FUZZ_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/options_fuzz_links.cpp
    ${_e}/flow/efi_options.cpp
    ${_e}/flow/efi_load_options.cpp
    ${_e}/memory/efi_memory_services.cpp
    ${_e}/memory/efi_kaslr.cpp
    ${_e}/stand-ins/later_steps.cpp
    ${_e}/console/efi_width.cpp
    ${_e}/console/efi_output.cpp
    ${_e}/console/efi_log.cpp
    ${_e}/console/efi_format.cpp
    ${_e}/console/put_dec.cpp
    ${_d}/runtime/char_class.cpp
    ${_d}/runtime/option_parsers.cpp
    ${_d}/runtime/simple_strtoull.cpp)
add_clang_fuzzer(fuzz_efi_options
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/options_fuzz.cpp
        ${EFI_OPTIONS_FUZZ_SOURCES}
    ARGS -dict=${CMAKE_CURRENT_LIST_DIR}/options.dict -max_len=8192
         -seed_inputs=${CMAKE_CURRENT_LIST_DIR}/options-seeds/load_option_odd_path_node)
