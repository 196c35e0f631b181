# Host tests and fuzzers of the option search and parsers, the early serial
# set-up, the CPU feature detection and the boot random number.
add_host_test(early_services_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmdline_search_test.cpp ${CMAKE_CURRENT_LIST_DIR}/option_parsers_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/early_serial_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cpu_features_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/boot_random_test.cpp
    LIBS early_services_host)
add_host_test(early_services_realmode_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmdline_search_realmode_test.cpp
    LIBS early_services_rm_host)

# The option searches over arbitrary lines, NUL-terminated or running into
# the 64 KiB limit.
add_clang_fuzzer(cmdline_search_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmdline_search_fuzz.cpp
            ../decompressor/runtime/cmdline_search.cpp
            ../decompressor/runtime/active_boot_params.cpp)
# Splitting a line into arguments and the value parsers.
add_clang_fuzzer(option_parsers_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/option_parsers_fuzz.cpp
            ../decompressor/runtime/option_parsers.cpp
            ../decompressor/runtime/char_class.cpp
            ../decompressor/runtime/simple_strtoull.cpp)
