# Boot tests of the EFI stub's device steps under OVMF (graphics output, PCI
# option ROMs, bus mastering): tests/boot/efi_devices_boot_test.py, one ctest
# case each, every boot under its own timeout.
execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/efi_devices_boot_test.py --list
    OUTPUT_VARIABLE _efi_devices_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_efi_devices_cases})
    add_test(NAME efi_devices.${c}
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/efi_devices_boot_test.py --case ${c}
                --image ${BOOT_IMAGE} --apple ${CMAKE_BINARY_DIR}/tests/boot/apple-x64.efi
                --workdir ${CMAKE_BINARY_DIR}/tests/efi_devices/work/${c})
    set_tests_properties(efi_devices.${c} PROPERTIES LABELS boot TIMEOUT 600)
endforeach()
