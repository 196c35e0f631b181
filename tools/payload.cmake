# The payload packer (host tool) and the payload it makes for the image.
#
#   payload-pack KERNEL DIR writes into <build>/payload/:
#     kernel-payload.gz     the gzip member
#     payload_blob.S        kernel_payload (section .rodata.kernel_payload,
#                           symbol size = payload length), .incbin of the member
#     payload_constants.S   payload_build_constants {u64 kernel_image_footprint,
#                           u64 kernel_text_size, u32 payload_input_length,
#                           u32 payload_output_length} and u64 kernel_reloc_limit
#     payload_constants.h   the same numbers as PAYLOAD_* defines
#     payload.constants     key=value lines (hexadecimal) for other tools
#   boot_payload_image: the two .S files as image-64 objects.
#
# BOOT_PAYLOAD_KERNEL names the kernel; empty means the test kernel.
# The packer's steps over a kernel held in memory (pack_kernel and what it
# calls); the tool adds the file reading and writing. Benchmarks and the
# fuzzer compile these sources themselves.
set(BOOT_PAYLOAD_PACK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/payload/elf_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payload/kernel_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payload/loaded_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payload/reloc_lists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/payload/gzip_member.cpp
    CACHE INTERNAL "payload packer sources that work on a kernel in memory")
add_host_library(payload_pack_lib ${BOOT_PAYLOAD_PACK_SOURCES} payload/payload_outputs.cpp)
# The member is made by libdeflate (Debian's libdeflate-dev, installed by
# scripts/setup.sh); the image inflates it with zlib.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(LIBDEFLATE_LIBRARY deflate)
if(NOT LIBDEFLATE_INCLUDE_DIR OR NOT LIBDEFLATE_LIBRARY)
    message(FATAL_ERROR "libdeflate not found: scripts/setup.sh installs libdeflate-dev")
endif()
target_include_directories(payload_pack_lib PRIVATE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(payload_pack_lib PUBLIC ${LIBDEFLATE_LIBRARY})

add_executable(payload-pack payload/pack_main.cpp)
target_include_directories(payload-pack PRIVATE ${BOOT_INCLUDE_DIRS})
target_link_libraries(payload-pack PRIVATE payload_pack_lib)

set(BOOT_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payload CACHE INTERNAL "packed kernel payload")
if(BOOT_PAYLOAD_KERNEL)
    get_filename_component(_payload_kernel ${BOOT_PAYLOAD_KERNEL} ABSOLUTE)
    set(_payload_kernel_dep ${_payload_kernel})
else()
    set(_payload_kernel ${BOOT_OUT_DIR}/test-kernel.elf)
    set(_payload_kernel_dep ${_payload_kernel} test-kernel)
endif()
set(_payload_outputs
    ${BOOT_PAYLOAD_DIR}/kernel-payload.gz
    ${BOOT_PAYLOAD_DIR}/payload_blob.S
    ${BOOT_PAYLOAD_DIR}/payload_constants.S
    ${BOOT_PAYLOAD_DIR}/payload_constants.h
    ${BOOT_PAYLOAD_DIR}/payload.constants)
add_custom_command(OUTPUT ${_payload_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BOOT_PAYLOAD_DIR}
    COMMAND payload-pack ${_payload_kernel} ${BOOT_PAYLOAD_DIR}
    DEPENDS payload-pack ${_payload_kernel_dep}
    COMMENT "Packing the kernel payload"
    VERBATIM)
add_custom_target(kernel-payload DEPENDS ${_payload_outputs})

add_image64_objects(boot_payload_image
    ${BOOT_PAYLOAD_DIR}/payload_blob.S
    ${BOOT_PAYLOAD_DIR}/payload_constants.S)
set_source_files_properties(${BOOT_PAYLOAD_DIR}/payload_blob.S PROPERTIES
    OBJECT_DEPENDS ${BOOT_PAYLOAD_DIR}/kernel-payload.gz)
add_dependencies(boot_payload_image kernel-payload)
