# The decompressor's runtime library: boot parameter helpers, port I/O, early
# console and fatal stop, memory and string routines, number conversion, boot
# heap. The same sources are built for the image and for host tests; the
# 16-bit setup program's share is built in setup/shared-runtime.cmake.
set(BOOT_RUNTIME_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/active_boot_params.cpp
    ${CMAKE_CURRENT_LIST_DIR}/port_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/early_console.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fatal_stop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/memory_routines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/string_compare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simple_strtoull.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kstrtoull.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boot_heap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_data_chain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/e820_overflow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ram_range.cpp)
add_image64_objects(boot_runtime ${BOOT_RUNTIME_SOURCES})
add_host_library(boot_runtime_host ${BOOT_RUNTIME_SOURCES})
target_link_libraries(boot_runtime_host PUBLIC fake_cpu)
