# Plain-machine defaults: weak definitions of what confidential-guest support
# provides (no SEV, no TDX, no platform to accept memory), for the host tests
# that link the extraction driver or the interrupt tables without it; the
# image links the real routines. The paging depth's 4-level default
# (placement_seams.cpp) is the image's own value, which the paging-level
# switch changes at run time.
#   placement_seams_image   the paging depth's default
#   placement_seams_host    all three, for host tests
set(PLACEMENT_SEAM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cc_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accept_platform_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placement_seams.cpp
    CACHE INTERNAL "placement seam sources")
# The image links the real routines of confidential-guest support, so of
# these only the paging depth's default is built into it.
add_image64_objects(placement_seams_image ${CMAKE_CURRENT_LIST_DIR}/placement_seams.cpp)
add_host_library(placement_seams_host ${PLACEMENT_SEAM_SOURCES})
