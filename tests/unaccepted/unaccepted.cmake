# Host tests of unaccepted memory (tests/unaccepted): the bitmap helpers
# against a reference; the platform dispatch, accept_memory and the
# boot-protocol road's table look-up; the stub's table builder over the
# simulated firmware and the recording of ranges. The platforms' own
# acceptance is scripted by unaccepted_support.cpp. A fuzzer drives the
# walks over tables and ranges from outside.
add_host_test(unaccepted_bitmap_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bitmap_test.cpp LIBS unaccepted_bitmap_host)

add_host_library(unaccepted_test_support ${CMAKE_CURRENT_LIST_DIR}/unaccepted_support.cpp)
target_link_libraries(unaccepted_test_support PUBLIC boot_runtime_host fake_cpu GTest::gtest)

add_host_test(unaccepted_accept_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/accept_test.cpp
    LIBS unaccepted_test_support unaccepted_memory_host placement_no_choose_host efi_console_host
         boot_runtime_host unaccepted_test_support fake_cpu)

add_host_test(unaccepted_efi_table_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/efi_table_test.cpp ${CMAKE_CURRENT_LIST_DIR}/stub_links.cpp
    LIBS unaccepted_test_support unaccepted_efi_host unaccepted_memory_host efi_flow_host efi_console_host
         fake_efi efi_width_host early_services_host boot_runtime_host unaccepted_test_support fake_cpu)
fake_efi_low_image(unaccepted_efi_table_test)

# The firmware's table and memory map come from outside the image.
set(_c ${PROJECT_SOURCE_DIR}/confidential/unaccepted)
add_clang_fuzzer(unaccepted_table_fuzz
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/unaccepted_fuzz.cpp
        ${_c}/unaccepted_bitmap.cpp
        ${_c}/unaccepted_table.cpp
        ${_c}/accept_memory.cpp
        ${_c}/unaccepted_efi_table.cpp
    DEPENDS ${PROJECT_SOURCE_DIR}/include/cc/unaccepted_memory.h ${_c}/unaccepted_bitmap.h)
