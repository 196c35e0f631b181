# Boots with the kernel placed above 4 GiB (tests/boot/high_memory_boot_test.py).
add_boot_test_script(high_memory ${CMAKE_CURRENT_LIST_DIR}/high_memory_boot_test.py TIMEOUT 300
    ARGS --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER}
         --handover64 ${BOOT_HANDOVER_X64})
