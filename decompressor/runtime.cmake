# The decompressor's runtime library: boot parameter helpers, port I/O, early
# console and fatal stop, memory and string routines, number conversion, boot
# heap. The same sources are built for the image and for host tests; the
# 16-bit setup program's share is built in setup/shared-runtime.cmake.
set(BOOT_RUNTIME_SOURCES
    active_boot_params.cpp
    port_io.cpp
    serial_output.cpp
    early_console.cpp
    fatal_stop.cpp
    memory_routines.cpp
    string_compare.cpp
    simple_strtoull.cpp
    kstrtoull.cpp
    boot_heap.cpp
    setup_data_chain.cpp
    e820_overflow.cpp)
add_image64_objects(boot_runtime ${BOOT_RUNTIME_SOURCES})
add_host_library(boot_runtime_host ${BOOT_RUNTIME_SOURCES})
target_link_libraries(boot_runtime_host PUBLIC fake_cpu)
