# SEV-SNP acceptance before SEV start-up (the EFI road's memory-map
# conversion): page-state changes over the MSR protocol and PVALIDATE.
add_image64_objects(snp_accept_early_image64 ${CMAKE_CURRENT_LIST_DIR}/snp_accept_early.cpp)
add_host_library(snp_accept_early_host ${CMAKE_CURRENT_LIST_DIR}/snp_accept_early.cpp)
target_link_libraries(snp_accept_early_host PUBLIC sev_start_host)
