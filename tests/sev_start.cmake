# SEV start-up and the GHCB protocol over the simulated hypervisor.
set(_ss ${CMAKE_CURRENT_LIST_DIR}/sev_start)
add_host_test(sev_start_tests
    SOURCES ${_ss}/sev_test_support.cpp
            ${_ss}/sev_detect_test.cpp
            ${_ss}/ghcb_protocol_test.cpp
            ${_ss}/svsm_call_test.cpp
            ${_ss}/sev_cbit_test.cpp
    LIBS sev_start_host insn_decoder_host placement_no_choose_host boot_runtime_host fake_hypervisor)
