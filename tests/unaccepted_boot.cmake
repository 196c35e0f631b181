# Boot tests of unaccepted memory under QEMU (tests/boot/unaccepted_boot_test.py):
# OVMF, and the multiboot test loader with a made-up firmware table. Every
# case is its own ctest test; each stops QEMU itself and runs under a ctest
# timeout as well.
execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/unaccepted_boot_test.py --list
    OUTPUT_VARIABLE _unaccepted_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_unaccepted_cases})
    add_test(NAME unaccepted.${c}
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/unaccepted_boot_test.py --case ${c}
                --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER}
                --workdir ${CMAKE_BINARY_DIR}/tests/unaccepted/work/${c})
    set_tests_properties(unaccepted.${c} PROPERTIES LABELS boot TIMEOUT 300)
endforeach()
