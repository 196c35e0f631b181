# The stub's firmware console, levelled messages, formatter and the
# formatted fatal stop.
set(EFI_CONSOLE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/efi_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/put_dec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boot_fatal_printf.cpp)
add_image64_objects(efi_console ${EFI_CONSOLE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/efi_width.cpp)
add_host_library(efi_console_host ${EFI_CONSOLE_SOURCES})

# The firmware-width flag (the entries and the gate change it).
add_host_library(efi_width_host ${CMAKE_CURRENT_LIST_DIR}/efi_width.cpp)
