# The paging-depth switch of the boot-protocol road, and the trampoline
# template and helpers that the EFI stub shares.
set(PAGING_SWITCH_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/paging_switch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paging_switch_area.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paging_trampoline_call.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paging_trampoline.S
    CACHE INTERNAL "paging-depth switch sources")
add_image64_objects(paging_switch_image64 ${PAGING_SWITCH_SOURCES})
add_host_library(paging_switch_host ${PAGING_SWITCH_SOURCES})
