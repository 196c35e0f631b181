# SEV start-up and the GHCB protocol: detection, the C-bit and its checks,
# the confidential-computing blob, the GHCB page and MSR protocol, SVSM
# calls. The 32-bit routines of the 32-bit entry are image-only.
set(SEV_START_SOURCES
    sev_state.cpp
    sev_detect.cpp
    cc_blob_find.cpp
    cc_blob_take.cpp
    sev_cbit_check.cpp
    ghcb_msr_protocol.cpp
    ghcb_page.cpp
    sev_cpuid_hv.cpp
    svsm_call.cpp)
add_image64_objects(sev_start_image64 ${SEV_START_SOURCES} sev_head32.S)
add_host_library(sev_start_host ${SEV_START_SOURCES})
