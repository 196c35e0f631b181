# Processor state at the image's entries (tests/boot/entry_state_boot_test.py):
# the setup program's hand-over at code32_start through QEMU's gdb stub, and
# what a 64-bit entry clears of a loader's CR4 and RFLAGS.
add_boot_test_script(entry_state ${CMAKE_CURRENT_LIST_DIR}/entry_state_boot_test.py TIMEOUT 300
    ARGS --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER})
