# Unaccepted memory: the bitmap helpers, the table check, acceptance through
# the bitmap, the platform dispatch, the boot-protocol road's table look-up
# and the EFI stub's table builder and range recording.
#   unaccepted_memory          image-64 objects
#   unaccepted_bitmap_host     the bitmap helpers alone
#   unaccepted_memory_host     the boot-protocol road's side (no stub code)
#   unaccepted_efi_host        the stub's table builder and recording
set(UNACCEPTED_BITMAP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/unaccepted_bitmap.cpp)
set(UNACCEPTED_MEMORY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/unaccepted_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accept_memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accept_platform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/find_unaccepted_table.cpp)
set(UNACCEPTED_EFI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/unaccepted_efi_table.cpp)
add_image64_objects(unaccepted_memory
    ${UNACCEPTED_BITMAP_SOURCES} ${UNACCEPTED_MEMORY_SOURCES} ${UNACCEPTED_EFI_SOURCES})
add_host_library(unaccepted_bitmap_host ${UNACCEPTED_BITMAP_SOURCES})
add_host_library(unaccepted_memory_host ${UNACCEPTED_MEMORY_SOURCES})
target_link_libraries(unaccepted_memory_host PUBLIC unaccepted_bitmap_host placement_no_choose_host
    efi_console_host boot_runtime_host placement_seams_host)
# The extraction driver's and the stub flow's host builds call the look-up,
# the acceptance, the table builder and the recording (a test that supplies
# its own versions links them first).
target_link_libraries(placement_driver_host PUBLIC unaccepted_memory_host)
target_link_libraries(efi_flow_host PUBLIC unaccepted_efi_host)
add_host_library(unaccepted_efi_host ${UNACCEPTED_EFI_SOURCES})
target_link_libraries(unaccepted_efi_host PUBLIC unaccepted_memory_host)
