# Boot tests of the paging depth on every road under QEMU:
# tests/boot/paging_depth_boot_test.py. Every case is its own ctest test;
# each stops QEMU itself and runs under a ctest timeout as well.
add_boot_test_script(paging_depth ${CMAKE_CURRENT_LIST_DIR}/paging_depth_boot_test.py TIMEOUT 240 UEFI_TIMEOUT 480
    ARGS --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER}
         --handover64 ${BOOT_HANDOVER_X64})
