# The 32-bit and hand-over UEFI entries, the mixed-mode continuation and the
# mixed-mode call gate (efi_image_entry itself is C++, see flow.cmake).
add_image64_objects(efi_entries efi_entries.S efi_mixed_gate.S)
