# Boot tests of the memory the image works in (tests/boot/memory_boot_test.py):
# machines too small for the image, an initrd where the kernel would go, and
# the mixed-mode page tables of an image placed below 16 MiB. Every case is
# its own ctest test; each stops QEMU itself and runs under a ctest timeout.
add_boot_test_script(memory ${CMAKE_CURRENT_LIST_DIR}/memory_boot_test.py TIMEOUT 300 UEFI_TIMEOUT 480
    ARGS --image ${BOOT_IMAGE} --handover32 ${BOOT_HANDOVER_IA32})
