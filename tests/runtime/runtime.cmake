# Unit tests of the decompressor's runtime library and the boot records.
add_host_test(runtime_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/early_console_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/string_routines_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/number_parse_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/boot_heap_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/setup_data_chain_test.cpp
    LIBS boot_runtime_host fake_cpu)

# Number conversion of command-line values, against a 128-bit reference.
add_clang_fuzzer(number_parse_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/number_parse_fuzz.cpp
            ../decompressor/runtime/simple_strtoull.cpp
            ../decompressor/runtime/kstrtoull.cpp
    DEPENDS ${PROJECT_SOURCE_DIR}/decompressor/runtime/number_base.h
            ${PROJECT_SOURCE_DIR}/decompressor/runtime/number_parse.h)

# Speed of the memory routines (run by hand: <build>/tests/memory_routines_bench).
add_host_benchmark(memory_routines_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_routines_bench.cpp
            ../decompressor/runtime/memory_routines.cpp)
