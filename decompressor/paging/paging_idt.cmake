# Boot page tables (identity maps, pool, first-touch page faults, page
# attributes) and the boot interrupt tables with their exception entries
# (interrupts/interrupts.cmake names those).
#   paging_idt_image64      image-64 objects; the confidential-guest calls they
#                           make (GHCB page, page-state changes, #VC handlers)
#                           come from confidential/
#   paging_idt_host         the same sources for host tests, which bring their
#                           own confidential-guest calls
set(PAGING_IDT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ident_map.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boot_page_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boot_page_fault.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_attributes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paging_geometry.cpp
    ${BOOT_IDT_SOURCES}
    CACHE INTERNAL "paging and interrupt-table sources")

add_image64_objects(paging_idt_image64 ${PAGING_IDT_SOURCES})
add_host_library(paging_idt_host ${PAGING_IDT_SOURCES})
