# SEV start-up and the GHCB protocol over the simulated hypervisor.
add_host_test(sev_start_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sev_test_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/sev_detect_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ghcb_protocol_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/svsm_call_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/sev_cbit_test.cpp
    LIBS sev_start_host insn_decoder_host placement_no_choose_host boot_runtime_host fake_hypervisor)

# The 32-bit routines as the image holds them, on the guest simulator's
# machine.
find_library(UNICORN_LIBRARY unicorn)
add_host_test(sev32_emulated_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sev32_emulated_test.cpp ${CMAKE_CURRENT_LIST_DIR}/emu32.cpp
    LIBS guest_machine fake_hypervisor ${UNICORN_LIBRARY})
target_compile_definitions(sev32_emulated_tests PRIVATE SEV_TEST_PM_ELF="${BOOT_IMAGE_DIR}/pm.elf")
add_dependencies(sev32_emulated_tests image-pm-link)

# Build check: where the linked image keeps the start-up state.
set(_sev_state_stamp ${CMAKE_BINARY_DIR}/gate/sev-state.ok)
add_custom_command(OUTPUT ${_sev_state_stamp}
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_sev_state.py ${BOOT_IMAGE_DIR}/pm.elf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gate
    COMMAND ${CMAKE_COMMAND} -E touch ${_sev_state_stamp}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/check_sev_state.py ${BOOT_IMAGE_DIR}/pm.elf image-pm-link
    COMMENT "SEV start-up state in the initialised data"
    VERBATIM)
add_custom_target(sev-state-check ALL DEPENDS ${_sev_state_stamp})

# Start-up over fuzzed firmware records and hypervisor replies.
add_clang_fuzzer(sev_blob_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sev_blob_fuzz.cpp
            ../confidential/sev/startup/sev_state.cpp
            ../confidential/sev/startup/sev_detect.cpp
            ../confidential/sev/startup/cc_blob_find.cpp
            ../confidential/sev/startup/cc_blob_take.cpp
            ../confidential/sev/startup/ghcb_msr_protocol.cpp
            ../decompressor/placement/efi_info.cpp
            ../decompressor/runtime/setup_data_chain.cpp
            fakes/fake_cpu.cpp
            fakes/fake_hypervisor.cpp)
