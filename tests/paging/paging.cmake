# Boot page tables, page faults, interrupt tables and the exception entries.
set(_pi ${CMAKE_CURRENT_LIST_DIR}/paging)
add_host_test(paging_idt_tests
    SOURCES ${_pi}/paging_test_support.cpp
            ${_pi}/ident_map_test.cpp
            ${_pi}/setup_identity_maps_test.cpp
            ${_pi}/page_fault_test.cpp
            ${_pi}/page_attributes_test.cpp
            ${_pi}/boot_idt_test.cpp
            ${_pi}/entry_stub_test.cpp
            ${_pi}/entry_trampoline.S
            ${_pi}/fake_image_layout.S
    LIBS paging_idt_host boot_runtime_host early_services_host placement_seams_host fake_cpu)

# The entries as assembled for the image: each clears the direction flag
# first and returns with IRETQ.
add_test(NAME paging_idt.entry_stubs_in_image_objects
    COMMAND python3 ${_pi}/check_entry_stubs.py $<TARGET_OBJECTS:paging_idt_image64>
    COMMAND_EXPAND_LISTS)
