# SEV-ES and SNP at run time: the SNP CPUID table, the #VC handlers of both
# boot interrupt-table stages, SNP page-state changes and memory acceptance,
# the SNP feature test and the end of the boot GHCB.
set(SEV_RUNTIME_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/snp_cpuid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snp_cpuid_xsave.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vc_no_ghcb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vc_with_ghcb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vc_ioio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snp_page_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snp_accept_memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snp_validate_batch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/snp_features.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ghcb_teardown.cpp)
add_image64_objects(sev_runtime_image64 ${SEV_RUNTIME_SOURCES})
add_host_library(sev_runtime_host ${SEV_RUNTIME_SOURCES})
