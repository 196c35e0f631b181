# Processor state at the image's entries (tests/boot/entry_state_boot_test.py):
# the setup program's hand-over at code32_start through QEMU's gdb stub, and
# what a 64-bit entry clears of a loader's CR4 and RFLAGS.
execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/entry_state_boot_test.py --list
    OUTPUT_VARIABLE _entry_state_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_entry_state_cases})
    add_test(NAME entry_state.${c}
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/entry_state_boot_test.py --case ${c}
                --image ${BOOT_IMAGE} --loader ${BOOT_MB_LOADER}
                --workdir ${CMAKE_BINARY_DIR}/tests/entry_state/work/${c})
    set_tests_properties(entry_state.${c} PROPERTIES LABELS boot TIMEOUT 300)
endforeach()
