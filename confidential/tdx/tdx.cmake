# TDX guest calls: the TDCALL wrappers (image only: host tests get them from
# the simulated TDX module), TDVMCALL, port I/O, detection and acceptance.
set(TDX_SOURCES
    tdx_hypercall.cpp
    tdx_port_io.cpp
    tdx_detect.cpp
    tdx_accept.cpp)
add_image64_objects(tdx_image64 ${TDX_SOURCES} tdcall.S)
add_host_library(tdx_host ${TDX_SOURCES})
