# SEV start-up and the GHCB protocol: detection, the C-bit and its checks,
# the confidential-computing blob, the GHCB page and MSR protocol, SVSM
# calls. The 32-bit routines of the 32-bit entry are image-only.
set(SEV_START_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sev_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sev_detect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cc_blob_find.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cc_blob_take.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sev_cbit_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ghcb_msr_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ghcb_page.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sev_cpuid_hv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/svsm_call.cpp)
add_image64_objects(sev_start_image64 ${SEV_START_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/sev_head32.S)
add_host_library(sev_start_host ${SEV_START_SOURCES})
