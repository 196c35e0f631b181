# Plain-machine stand-ins: weak definitions of what confidential-guest support
# and the paging-level switch provide, for a machine with neither (no SEV, no
# TDX, no platform to accept memory, the paging depth left as it is). The real code
# replaces each one where it is linked; what is still in this folder is what
# is still to come. They are built here:
#   placement_seams_image / _host   cc_seams.cpp (calls of the extraction
#                                   driver), accept_platform_seams.cpp (the
#                                   platforms' memory acceptance) and
#                                   placement_seams.cpp (paging depth)
set(PLACEMENT_SEAM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cc_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accept_platform_seams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placement_seams.cpp
    CACHE INTERNAL "placement seam sources")
add_image64_objects(placement_seams_image ${PLACEMENT_SEAM_SOURCES})
add_host_library(placement_seams_host ${PLACEMENT_SEAM_SOURCES})
