# Boot tests of unaccepted memory under QEMU (tests/boot/unaccepted_boot_test.py):
# OVMF, and the multiboot test loader with a made-up firmware table. Every
# case is its own ctest test; each stops QEMU itself and runs under a ctest
# timeout as well.
add_boot_test_script(unaccepted ${CMAKE_CURRENT_LIST_DIR}/unaccepted_boot_test.py TIMEOUT 300
    ARGS --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER})
