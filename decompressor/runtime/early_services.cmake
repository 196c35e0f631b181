# Option search and parsers, early serial set-up, CPU feature detection and
# the boot random number:
#   early_services_image64   image-64 objects
#   early_services_setup16   the routines the real-mode setup program shares
#                            (option search, serial set-up, feature collection)
#   early_services_host      the image sources for host tests
#   early_services_no_random_host
#                            the same without the boot random number, for
#                            tests that script kaslr_get_random_long
#   early_services_rm_host   the setup program's build of the same sources
#                            (FS-segment command-line access) for host tests

# The build banner hashed into the boot random number: 200 characters and
# the NUL, naming the release, the build account and host, the toolchain and
# the date (SOURCE_DATE_EPOCH is honoured).
set(_banner_user "$ENV{USER}")
if(NOT _banner_user)
    set(_banner_user "builder")
endif()
cmake_host_system_information(RESULT _banner_host QUERY HOSTNAME)
execute_process(COMMAND ld --version OUTPUT_VARIABLE _banner_ld ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "\n.*" "" _banner_ld "${_banner_ld}")
string(TIMESTAMP _banner_date "%a %b %d %H:%M:%S UTC %Y" UTC)
set(_banner_release "${PROJECT_VERSION}")
if(NOT _banner_release)
    set(_banner_release "0.1")
endif()
set(_banner "bootimage version ${_banner_release} (${_banner_user}@${_banner_host}) "
    "(${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, ${_banner_ld}) #1 ${_banner_date}")
string(CONCAT _banner ${_banner})
string(REGEX REPLACE "[\"\\\\]" "'" _banner "${_banner}")
string(LENGTH "${_banner}" _banner_len)
while(_banner_len LESS 200)
    string(APPEND _banner " ")
    math(EXPR _banner_len "${_banner_len} + 1")
endwhile()
string(SUBSTRING "${_banner}" 0 200 BOOT_BUILD_BANNER)
set(BOOT_BUILD_BANNER_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/build_banner.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_banner.cpp.in ${BOOT_BUILD_BANNER_SOURCE} @ONLY)

set(EARLY_SERVICES_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/char_class.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmdline_search.cpp
    ${CMAKE_CURRENT_LIST_DIR}/option_parsers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/early_serial.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu_features.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boot_random.cpp
    ${BOOT_BUILD_BANNER_SOURCE})
set(EARLY_SERVICES_RANDOM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/boot_random.cpp
    ${BOOT_BUILD_BANNER_SOURCE})
set(_early_services_no_random ${EARLY_SERVICES_SOURCES})
list(REMOVE_ITEM _early_services_no_random ${EARLY_SERVICES_RANDOM_SOURCES})
set(EARLY_SERVICES_SETUP16_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cmdline_search.cpp
    ${CMAKE_CURRENT_LIST_DIR}/early_serial.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu_features.cpp)

add_image64_objects(early_services_image64 ${EARLY_SERVICES_SOURCES})
add_setup16_objects(early_services_setup16 ${EARLY_SERVICES_SETUP16_SOURCES})

add_host_library(early_services_no_random_host ${_early_services_no_random})
add_host_library(early_services_host ${EARLY_SERVICES_RANDOM_SOURCES})
add_host_library(early_services_rm_host ${EARLY_SERVICES_SETUP16_SOURCES})
target_compile_definitions(early_services_rm_host PUBLIC BOOT_SETUP16=1)
target_link_libraries(early_services_no_random_host PUBLIC boot_runtime_host fake_cpu)
target_link_libraries(early_services_host PUBLIC early_services_no_random_host)
target_link_libraries(early_services_rm_host PUBLIC boot_runtime_host fake_cpu)
