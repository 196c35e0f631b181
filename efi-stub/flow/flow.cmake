# The stub's main flow: PE entry and main routine, options and load options,
# memory map and pages, leaving boot services and the memory-table
# conversion, placement and protection of the kernel, firmware randomness,
# and (for host tests only) the plain defaults of the steps other parts fill in.
#   efi_flow       image-64 objects (with the jump into the kernel); the image
#                  links the real later steps, so their defaults stay out
#   efi_flow_host  the same sources for host tests with the defaults of
#                  stand-ins/later_steps.cpp (the test supplies the jump, the
#                  unpacker and the payload's build record)
set(EFI_FLOW_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/efi_image_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_stub_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_config_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_load_options.cpp
    # memory map, exit from boot services, memory-table conversion,
    # placement and protection of the kernel, firmware randomness (memory/)
    ${CMAKE_CURRENT_LIST_DIR}/../memory/efi_memory_services.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../memory/efi_exit_boot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../memory/efi_e820.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../memory/efi_kaslr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../memory/efi_random_slot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../memory/efi_mem_protect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../memory/efi_rng.cpp
    CACHE INTERNAL "EFI stub main-flow sources")
add_image64_objects(efi_flow ${EFI_FLOW_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/efi_enter_kernel.cpp)
add_host_library(efi_flow_host ${EFI_FLOW_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/../stand-ins/later_steps.cpp)
