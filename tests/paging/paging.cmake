# Boot page tables, page faults, interrupt tables and the exception entries.
add_host_test(paging_idt_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/paging_test_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ident_map_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/setup_identity_maps_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/page_fault_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/page_attributes_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/boot_idt_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/entry_stub_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/entry_trampoline.S
            ${CMAKE_CURRENT_LIST_DIR}/fake_image_layout.S
    LIBS paging_idt_host boot_runtime_host early_services_host placement_seams_host fake_cpu)

# The entries as assembled for the image: each clears the direction flag
# first and returns with IRETQ.
add_test(NAME paging_idt.entry_stubs_in_image_objects
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_entry_stubs.py $<TARGET_OBJECTS:paging_idt_image64>
    COMMAND_EXPAND_LISTS)
