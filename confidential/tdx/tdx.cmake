# TDX guest calls: the TDCALL wrappers (image only: host tests get them from
# the simulated TDX module), TDVMCALL, port I/O, detection and acceptance.
set(TDX_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tdx_hypercall.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tdx_port_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tdx_detect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tdx_accept.cpp)
add_image64_objects(tdx_image64 ${TDX_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/tdcall.S)
add_host_library(tdx_host ${TDX_SOURCES})
