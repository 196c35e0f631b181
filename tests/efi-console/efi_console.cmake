# The stub's console and formatter: host tests against the simulated
# firmware and the host's snprintf; a fuzzer for the formatter.
add_host_test(efi_console_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp
    LIBS efi_console_host fake_efi efi_width_host boot_runtime_host)
fake_efi_low_image(efi_console_test)

add_clang_fuzzer(efi_format_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/efi_format_fuzz.cpp ${PROJECT_SOURCE_DIR}/efi-stub/console/efi_format.cpp
            ${PROJECT_SOURCE_DIR}/efi-stub/console/put_dec.cpp)

add_clang_fuzzer(efi_utf8_console_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/efi_utf8_console_fuzz.cpp ${PROJECT_SOURCE_DIR}/efi-stub/console/efi_output.cpp
            ${PROJECT_SOURCE_DIR}/efi-stub/console/efi_width.cpp)

# The formatter's image objects carry no division instruction.
add_test(NAME efi.formatter_without_division
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/no_division_check.py $<TARGET_OBJECTS:efi_console>
    COMMAND_EXPAND_LISTS)
set_tests_properties(efi.formatter_without_division PROPERTIES TIMEOUT 60)

# Speed of the formatter (run by hand: <build>/tests/efi_format_bench).
add_host_benchmark(efi_format_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/efi_format_bench.cpp ../efi-stub/console/efi_format.cpp ../efi-stub/console/put_dec.cpp)
