# The extraction driver: console and heap set-up, placement, acceptance,
# unpacking and the hand-back to the head code.
#   extract_image           image-64 objects
#   placement_driver_host   the same source for host tests, apart so that the
#                           tests can script what it calls
set(PLACEMENT_DRIVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/extract.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boot_params_sanitize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/destination_memory.cpp
    CACHE INTERNAL "extraction driver sources")
add_image64_objects(extract_image ${PLACEMENT_DRIVER_SOURCES})
add_host_library(placement_driver_host ${PLACEMENT_DRIVER_SOURCES})
