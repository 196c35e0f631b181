# The stub's entries: the mixed-mode gate's layout against the simulated
# firmware, and the 64-bit entry paths on the host against probes of their
# targets.
add_host_test(efi_gate_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gate_layout_test.cpp LIBS fake_efi efi_width_host)
fake_efi_low_image(efi_gate_layout_test)

add_host_test(efi_entries_host_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/entries_host_test.cpp ${CMAKE_CURRENT_LIST_DIR}/entry_probes.S ${PROJECT_SOURCE_DIR}/efi-stub/entry/efi_entries.S
    LIBS efi_width_host)
fake_efi_low_image(efi_entries_host_test)
