# Unit tests of the decompressor's runtime library and the boot records.
add_host_test(runtime_tests
    SOURCES
        unit/early_console_test.cpp
        unit/string_routines_test.cpp
        unit/number_parse_test.cpp
        unit/boot_heap_test.cpp
        unit/setup_data_chain_test.cpp
    LIBS boot_runtime_host fake_cpu)
