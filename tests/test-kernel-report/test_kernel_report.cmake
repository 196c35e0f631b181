# Host tests of the test kernel's report (the same sources as the kernel,
# with the fake processor's ports).
add_host_library(test_kernel_report_host
    test-kernel/tk_report.cpp
    test-kernel/tk_report_paging_depth.cpp
    test-kernel/tk_report_efi_devices.cpp
    test-kernel/tk_report_video.cpp
    test-kernel/tk_screen_pattern.cpp
    test-kernel/tk_report_unaccepted.cpp
    test-kernel/tk_report_boot_memory.cpp
    test-kernel/tk_report_entry_state.cpp
    test-kernel/tk_report_efi_data.cpp
    test-kernel/tk_out.cpp
    test-kernel/tk_crc32.cpp
    test-kernel/tk_probes.cpp)
add_host_test(test_kernel_report_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp ${CMAKE_CURRENT_LIST_DIR}/report_efi_data_test.cpp
    LIBS test_kernel_report_host fake_cpu ZLIB::ZLIB)
