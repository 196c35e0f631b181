# The device steps: graphics output and screen_info, PCI option ROMs and the
# stop of bus mastering, the Apple firmware steps and the SMBIOS readers.
# They replace the plain defaults of stand-ins/later_steps.cpp when linked.
#   efi_devices       image-64 objects
#   efi_devices_host  the same sources for host tests
set(EFI_DEVICES_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/efi_handles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_gop_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_gop_pixels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_gop_mode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_gop_choose.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_gop_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_uga.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_screen_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_pci_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_pci_roms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_pci_dma.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_smbios.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_apple.cpp
    CACHE INTERNAL "EFI stub device-step sources")
add_image64_objects(efi_devices ${EFI_DEVICES_SOURCES})
add_host_library(efi_devices_host ${EFI_DEVICES_SOURCES})
