# Boot tests of the legacy BIOS road under QEMU's own loader (SeaBIOS):
# tests/boot/bios_boot_test.py. Every case is its own ctest test, so
# `ctest -j` runs them side by side; each stops QEMU itself and runs under a
# ctest timeout as well.
add_boot_test_script(bios ${CMAKE_CURRENT_LIST_DIR}/bios_boot_test.py TIMEOUT 300
    ARGS --image ${BOOT_IMAGE})

# The linked setup program: entry placement, first-sector start-up code,
# BSS end, no compiler run-time helpers.
add_test(NAME bios.setup_layout
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/setup_layout_check.py ${BOOT_IMAGE_DIR}/setup.elf)
set_tests_properties(bios.setup_layout PROPERTIES LABELS image TIMEOUT 60)
