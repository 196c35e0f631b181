# Placement of the kernel proper on the boot-protocol road: the EFI record
# look-ups, the ACPI root pointer and SRAT scan, and the random placement.
#   placement_image / placement_host         image-64 objects and host build
#   placement_no_choose_host                 the same without the placement's
#                                            top step (kaslr_choose_location),
#                                            for tests that script it
set(PLACEMENT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/efi_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/acpi_rsdp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/acpi_srat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kaslr_choose.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kaslr_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kaslr_slots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kaslr_state.cpp
    CACHE INTERNAL "placement sources")

add_image64_objects(placement_image ${PLACEMENT_SOURCES})

set(_placement_choose ${CMAKE_CURRENT_LIST_DIR}/kaslr_choose.cpp)
set(_placement_no_choose ${PLACEMENT_SOURCES})
list(REMOVE_ITEM _placement_no_choose ${_placement_choose})
add_host_library(placement_no_choose_host ${_placement_no_choose})
add_host_library(placement_host ${_placement_choose})
target_link_libraries(placement_host PUBLIC placement_no_choose_host)
