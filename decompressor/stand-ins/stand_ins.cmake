# Plain-machine defaults for host tests: weak definitions of what
# confidential-guest support provides (no SEV, no TDX, no platform to accept
# memory) and of the paging depth (4-level), for the tests that link the
# extraction driver, the placement or the interrupt tables without that code.
# The image links the real definitions, so none of these is built into it.
#   placement_seams_host    all three
set(PLACEMENT_SEAM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cc_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accept_platform_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placement_seams.cpp
    CACHE INTERNAL "placement seam sources")
add_host_library(placement_seams_host ${PLACEMENT_SEAM_SOURCES})
