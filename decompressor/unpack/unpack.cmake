# The kernel payload's unpacker: image objects, and the same sources for
# host tests, fuzzers and benchmarks (unpack_image.cpp, which only binds the
# image's own payload symbols, is left out of those).
set(BOOT_UNPACK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/unpack_kernel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gunzip_payload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/place_segments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/apply_relocations.cpp
    CACHE INTERNAL "unpacker sources shared by image and host builds")

add_image64_objects(boot_unpack_image ${BOOT_UNPACK_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/unpack_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zlib_state_check.c)
target_include_directories(boot_unpack_image PRIVATE ${BOOT_ZLIB_SOURCE_DIR})
target_compile_definitions(boot_unpack_image PRIVATE ${BOOT_ZLIB_DEFINES})
target_compile_options(boot_unpack_image PRIVATE ${IMAGE64_SPEED_FLAGS})

add_host_library(boot_unpack_host ${BOOT_UNPACK_SOURCES})
target_link_libraries(boot_unpack_host PUBLIC boot_zlib_host)
