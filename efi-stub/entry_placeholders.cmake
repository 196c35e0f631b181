# Stand-ins for the UEFI entry points (weak; the real entries replace them).
add_image64_objects(efi_entry_placeholders ${CMAKE_CURRENT_LIST_DIR}/entry_placeholders.S)
