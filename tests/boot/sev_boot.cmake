# Boot tests of SEV start-up on processor models that report SEV in CPUID
# without running an SEV guest (tests/boot/sev_boot_test.py).
add_boot_test_script(sev_boot ${CMAKE_CURRENT_LIST_DIR}/sev_boot_test.py TIMEOUT 300
    ARGS --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER})
