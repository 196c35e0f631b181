# Boots with the kernel placed above 4 GiB (tests/boot/high_memory_boot_test.py).
execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/high_memory_boot_test.py --list
    OUTPUT_VARIABLE _high_memory_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_high_memory_cases})
    add_test(NAME high_memory.${c}
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/high_memory_boot_test.py --case ${c}
                --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER}
                --handover64 ${BOOT_HANDOVER_X64}
                --workdir ${CMAKE_BINARY_DIR}/tests/high_memory/work/${c})
    set_tests_properties(high_memory.${c} PROPERTIES LABELS boot TIMEOUT 300)
endforeach()
