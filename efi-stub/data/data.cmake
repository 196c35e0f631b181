# What the stub hands the kernel from the firmware: the initial RAM disk and
# "initrd=" files, measurement into PCR 9, the Secure Boot state, the random
# seed table and the TPM event log table. These replace the weak stand-ins
# of later_steps.cpp in the image.
#   efi_data       image-64 objects
#   efi_data_host  the same sources for host tests
set(EFI_DATA_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/efi_initrd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_file_load.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_measure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_secure_boot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_random_seed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_tcg2_event.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_event_log.cpp
    CACHE INTERNAL "EFI stub sources of the firmware's data")
add_image64_objects(efi_data ${EFI_DATA_SOURCES})
add_host_library(efi_data_host ${EFI_DATA_SOURCES})
