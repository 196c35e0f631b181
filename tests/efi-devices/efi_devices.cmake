# Host tests of the device steps (graphics output, PCI option ROMs and bus
# mastering, Apple firmware and SMBIOS) against the simulated firmware and
# its device models, in both widths; a fuzzer of the "efifb:" parser.
add_host_library(fake_efi_devices fakes/efi/fake_efi_devices.cpp)
target_link_libraries(fake_efi_devices PUBLIC fake_efi)

add_host_test(efi_devices_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/gop_options_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/gop_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/pci_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/apple_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/flow_test.cpp
    LIBS efi_devices_host fake_efi_devices efi_flow_test_support)
fake_efi_low_image(efi_devices_test)

# The "efifb:" list comes from the command line.
add_clang_fuzzer(efifb_options_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/efifb_options_fuzz.cpp
            ../efi-stub/devices/efi_gop_options.cpp
            ../decompressor/runtime/simple_strtoull.cpp
    DEPENDS ${PROJECT_SOURCE_DIR}/efi-stub/devices/efi_devices.h)
