# Boot tests of SEV start-up on processor models that report SEV in CPUID
# without running an SEV guest (tests/boot/sev_boot_test.py).
execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/sev_boot_test.py --list
    OUTPUT_VARIABLE _sev_boot_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_sev_boot_cases})
    add_test(NAME sev_boot.${c}
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/sev_boot_test.py --case ${c} --image ${BOOT_IMAGE}
                --loader ${BOOT_MB_LOADER} --workdir ${CMAKE_BINARY_DIR}/tests/sev_boot/work/${c})
    set_tests_properties(sev_boot.${c} PROPERTIES LABELS boot TIMEOUT 300)
endforeach()
