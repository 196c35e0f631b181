# SEV-ES and SNP at run time over the simulated hypervisor: the SNP CPUID
# table, both #VC handlers (one case through the real entry stub and the
# exception trampoline of the paging tests), page-state changes and memory
# acceptance, feature enforcement and the GHCB teardown.
add_host_test(sev_vc_tests
    SOURCES ${PROJECT_SOURCE_DIR}/tests/sev-startup/sev_test_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/sev_vc_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/snp_cpuid_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/vc_no_ghcb_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/vc_with_ghcb_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/vc_ioio_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/vc_entry_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/snp_page_state_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/snp_accept_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/snp_features_test.cpp
            ${PROJECT_SOURCE_DIR}/decompressor/interrupts/boot_idt_entries.S
            ${PROJECT_SOURCE_DIR}/tests/paging/entry_trampoline.S
    LIBS sev_runtime_host sev_start_host insn_decoder_host placement_no_choose_host
         early_services_no_random_host boot_runtime_host fake_hypervisor)

# snp_cpuid over arbitrary CPUID tables, requests and control registers.
add_clang_fuzzer(snp_cpuid_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/snp_cpuid_fuzz.cpp
            ../confidential/sev/runtime/snp_cpuid.cpp
            ../confidential/sev/runtime/snp_cpuid_xsave.cpp
            ../confidential/sev/startup/sev_cpuid_hv.cpp
            ../confidential/sev/startup/ghcb_msr_protocol.cpp
            ../confidential/sev/startup/sev_state.cpp
            fakes/fake_cpu.cpp
            fakes/fake_hypervisor.cpp)
