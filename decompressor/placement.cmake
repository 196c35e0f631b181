# Placement of the kernel proper on the boot-protocol road: the EFI record
# look-ups, the ACPI root pointer and SRAT scan, the random placement and the
# extraction driver.
#   placement_image / placement_host         the Parts themselves
#   placement_no_choose_host                 the same without the placement's
#                                            top step (kaslr_choose_location),
#                                            for tests that script it
#   placement_seams_image / _host            plain-machine stand-ins for what
#                                            confidential-guest support and
#                                            the paging switch provide
set(PLACEMENT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/efi_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/acpi_rsdp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/acpi_srat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kaslr_choose.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kaslr_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kaslr_slots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/kaslr_state.cpp
    CACHE INTERNAL "placement sources")
set(PLACEMENT_SEAM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cc_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placement_seams.cpp
    CACHE INTERNAL "placement seam sources")

# The extraction driver, apart so that host tests can script what it calls.
set(PLACEMENT_DRIVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/extract.cpp
    CACHE INTERNAL "extraction driver sources")

add_image64_objects(placement_image ${PLACEMENT_SOURCES} ${PLACEMENT_DRIVER_SOURCES})
add_image64_objects(placement_seams_image ${PLACEMENT_SEAM_SOURCES})

set(_placement_choose ${CMAKE_CURRENT_LIST_DIR}/kaslr_choose.cpp)
set(_placement_no_choose ${PLACEMENT_SOURCES})
list(REMOVE_ITEM _placement_no_choose ${_placement_choose})
add_host_library(placement_no_choose_host ${_placement_no_choose})
add_host_library(placement_host ${_placement_choose})
target_link_libraries(placement_host PUBLIC placement_no_choose_host)
add_host_library(placement_seams_host ${PLACEMENT_SEAM_SOURCES})
add_host_library(placement_driver_host ${PLACEMENT_DRIVER_SOURCES})
