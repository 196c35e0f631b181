# The stub's firmware console, levelled messages, formatter and the
# formatted fatal stop.
set(EFI_CONSOLE_SOURCES
    efi_output.cpp
    efi_log.cpp
    efi_format.cpp
    put_dec.cpp
    boot_fatal_printf.cpp)
add_image64_objects(efi_console ${EFI_CONSOLE_SOURCES} efi_width.cpp)
add_host_library(efi_console_host ${EFI_CONSOLE_SOURCES})

# The firmware-width flag (the entries and the gate change it).
add_host_library(efi_width_host efi_width.cpp)
