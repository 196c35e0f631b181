# TDX guest calls over the simulated TDX module.
add_host_test(tdx_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tdx_calls_test.cpp
    LIBS tdx_host early_services_no_random_host boot_runtime_host fake_tdx_module)

# The image's TDCALL wrappers and port I/O under Unicorn.
find_library(UNICORN_LIBRARY unicorn)
add_host_test(tdcall_emulated_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tdcall_emulated_test.cpp ${CMAKE_CURRENT_LIST_DIR}/emu64.cpp
    LIBS guest_machine ${UNICORN_LIBRARY})
target_compile_definitions(tdcall_emulated_tests PRIVATE TDX_TEST_PM_ELF="${BOOT_IMAGE_DIR}/pm.elf")
add_dependencies(tdcall_emulated_tests image-pm-link)

# SEV-SNP acceptance before SEV start-up, over the simulated hypervisor.
add_host_test(snp_early_accept_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/snp_early_accept_test.cpp ${PROJECT_SOURCE_DIR}/tests/sev-startup/sev_test_support.cpp
    LIBS snp_accept_early_host sev_start_host insn_decoder_host placement_no_choose_host boot_runtime_host
         fake_hypervisor)

# The acceptance dispatch reaching the TDX walk and SNP's early acceptance
# (the TDX sources listed so that they, not the dispatch's weak stand-ins,
# are linked).
add_host_test(accept_dispatch_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/accept_dispatch_test.cpp ${PROJECT_SOURCE_DIR}/tests/sev-startup/sev_test_support.cpp
            ${PROJECT_SOURCE_DIR}/confidential/tdx/tdx_accept.cpp
    LIBS snp_accept_early_host unaccepted_memory_host fake_tdx_module sev_start_host insn_decoder_host
         placement_no_choose_host boot_runtime_host fake_hypervisor)
