# Boot tests of the EFI stub's device steps under OVMF (graphics output, PCI
# option ROMs, bus mastering): tests/boot/efi_devices_boot_test.py, one ctest
# case each, every boot under its own timeout.
add_boot_test_script(efi_devices ${CMAKE_CURRENT_LIST_DIR}/efi_devices_boot_test.py TIMEOUT 600
    ARGS --image ${BOOT_IMAGE} --apple ${CMAKE_BINARY_DIR}/tests/boot/apple-x64.efi)
