# The boot interrupt tables and their exception entries. They are built into
# one library with the boot page tables (paging/paging_idt.cmake): the
# first-touch page-fault handler is reached through these tables and the two
# are tested together.
set(BOOT_IDT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/boot_idt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boot_idt_entries.S
    ${CMAKE_CURRENT_LIST_DIR}/boot_fault_report.cpp
    CACHE INTERNAL "boot interrupt-table sources")
