# The 32-bit and hand-over UEFI entries, the mixed-mode continuation and the
# mixed-mode call gate (efi_image_entry itself is C++, see flow.cmake).
add_image64_objects(efi_entries ${CMAKE_CURRENT_LIST_DIR}/efi_entries.S ${CMAKE_CURRENT_LIST_DIR}/efi_mixed_gate.S)
