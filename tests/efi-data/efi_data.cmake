# Host tests of the stub's data steps (initial RAM disk and files,
# measurement, Secure Boot state, random seed, event log) against the
# simulated firmware and its data models, in both widths; a fuzzer of the
# event-log walk (the log comes from the firmware).
add_host_library(fake_efi_data fakes/efi/fake_efi_data.cpp)
target_link_libraries(fake_efi_data PUBLIC fake_efi)

add_host_test(efi_data_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/data_support.cpp
        ${CMAKE_CURRENT_LIST_DIR}/initrd_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/file_load_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/measure_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/secure_boot_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/random_seed_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/event_log_test.cpp
    LIBS efi_data_host efi_flow_host efi_console_host fake_efi_data fake_efi efi_width_host
         early_services_host boot_runtime_host fake_cpu)
fake_efi_low_image(efi_data_test)

add_clang_fuzzer(fuzz_efi_event_log
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/event_log_fuzz.cpp
        ${PROJECT_SOURCE_DIR}/efi-stub/data/efi_tcg2_event.cpp
    ARGS -max_len=4096)

# The load options come from outside the image.
set(_e ${PROJECT_SOURCE_DIR}/efi-stub)
set(_d ${PROJECT_SOURCE_DIR}/decompressor)
add_clang_fuzzer(fuzz_efi_initrd_options
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/initrd_options_fuzz.cpp
        ${_e}/data/efi_file_load.cpp
        ${EFI_OPTIONS_FUZZ_SOURCES}
    ARGS -dict=${CMAKE_CURRENT_LIST_DIR}/initrd_options.dict -max_len=4096)
