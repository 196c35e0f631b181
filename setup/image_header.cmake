# The image's header records: the setup header, .compat list, version text and
# setup signature in the setup area (setup-16 objects, linked by
# setup/setup.ld with the real-mode setup program), and kernel_info in the
# protected-mode part. tools/image_layout.cmake links and lays out the file.
set(BOOT_KERNEL_RELEASE "1.0.0" CACHE STRING "kernel release named in the image's version text")
cmake_host_system_information(RESULT _host QUERY HOSTNAME)
set(_account "$ENV{USER}")
if(NOT _account)
    set(_account "builder")
endif()
string(TIMESTAMP _build_date "%a %b %d %H:%M:%S UTC %Y" UTC)
set(BOOT_VERSION_TEXT "${BOOT_KERNEL_RELEASE} (${_account}@${_host}) #1 SMP PREEMPT_DYNAMIC ${_build_date}")
set(_gen ${CMAKE_BINARY_DIR}/gen/setup)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_text.inc.in ${_gen}/version_text.inc @ONLY)

add_setup16_objects(setup_header_records
    ${CMAKE_CURRENT_LIST_DIR}/header.S)
target_compile_options(setup_header_records PRIVATE -include ${_gen}/version_text.inc)

add_image64_objects(image_kernel_info ${CMAKE_CURRENT_LIST_DIR}/kernel_info.S)

set_property(GLOBAL PROPERTY BOOT_SETUP_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/setup.ld)
