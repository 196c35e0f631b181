# Boot tests of the paging depth on every road under QEMU:
# tests/boot/paging_depth_boot_test.py. Every case is its own ctest test;
# each stops QEMU itself and runs under a ctest timeout as well.
set(_pd_script ${CMAKE_CURRENT_LIST_DIR}/boot/paging_depth_boot_test.py)
execute_process(COMMAND python3 ${_pd_script} --list
    OUTPUT_VARIABLE _pd_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND python3 ${_pd_script} --list-uefi
    OUTPUT_VARIABLE _pd_uefi_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_pd_cases})
    add_test(NAME paging_depth.${c}
        COMMAND python3 ${_pd_script} --case ${c} --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER}
                --handover64 ${BOOT_HANDOVER_X64}
                --workdir ${CMAKE_BINARY_DIR}/tests/paging_depth/work/${c})
    set_tests_properties(paging_depth.${c} PROPERTIES LABELS boot TIMEOUT 240)
endforeach()
foreach(c ${_pd_uefi_cases})
    set_tests_properties(paging_depth.${c} PROPERTIES LABELS "boot;uefi" TIMEOUT 480)
endforeach()
