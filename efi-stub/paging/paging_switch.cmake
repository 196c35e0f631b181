# The paging-depth switch under EFI: trampoline pages and the switch itself.
add_image64_objects(efi_paging_switch ${CMAKE_CURRENT_LIST_DIR}/efi_paging_switch.cpp)
add_host_library(efi_paging_switch_host ${CMAKE_CURRENT_LIST_DIR}/efi_paging_switch.cpp)
