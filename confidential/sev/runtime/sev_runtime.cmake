# SEV-ES and SNP at run time: the SNP CPUID table, the #VC handlers of both
# boot interrupt-table stages, SNP page-state changes and memory acceptance,
# the SNP feature test and the end of the boot GHCB.
set(SEV_RUNTIME_SOURCES
    snp_cpuid.cpp
    snp_cpuid_xsave.cpp
    vc_no_ghcb.cpp
    vc_with_ghcb.cpp
    vc_ioio.cpp
    snp_page_state.cpp
    snp_accept_memory.cpp
    snp_validate_batch.cpp
    snp_features.cpp
    ghcb_teardown.cpp)
add_image64_objects(sev_runtime_image64 ${SEV_RUNTIME_SOURCES})
add_host_library(sev_runtime_host ${SEV_RUNTIME_SOURCES})
