# Host tests of the placement code over synthetic machines (tests/placement).
add_host_library(placement_machine placement/machine.cpp)
target_link_libraries(placement_machine PUBLIC placement_host placement_seams_host
    early_services_host boot_runtime_host fake_cpu)

add_host_test(placement_tests
    SOURCES
        placement/efi_info_test.cpp
        placement/acpi_test.cpp
        placement/kaslr_test.cpp
    LIBS placement_machine)
# Linked at a fixed low address, so that the decompressor's own buffers (the
# boot heap) lie below 64 TiB as they do in the image.
target_link_options(placement_tests PRIVATE -no-pie)
