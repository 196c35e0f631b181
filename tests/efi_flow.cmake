# Host tests of the stub's main flow, options, memory map and exit from boot
# services, and placement, against the simulated firmware in both widths;
# and a fuzzer of the two parsers of outside input (load options, options).
add_host_library(efi_flow_test_support efi-flow/flow_support.cpp)
target_link_libraries(efi_flow_test_support PUBLIC efi_flow_host efi_console_host fake_efi efi_width_host
    early_services_host boot_runtime_host fake_cpu)

add_host_test(efi_flow_test
    SOURCES
        efi-flow/options_test.cpp
        efi-flow/exit_boot_test.cpp
        efi-flow/placement_test.cpp
        efi-flow/main_flow_test.cpp
    LIBS efi_flow_test_support)
fake_efi_low_image(efi_flow_test)
