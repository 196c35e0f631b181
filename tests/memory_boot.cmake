# Boot tests of the memory the image works in (tests/boot/memory_boot_test.py):
# machines too small for the image, an initrd where the kernel would go, and
# the mixed-mode page tables of an image placed below 16 MiB. Every case is
# its own ctest test; each stops QEMU itself and runs under a ctest timeout.
execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/memory_boot_test.py --list
    OUTPUT_VARIABLE _memory_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_memory_cases})
    add_test(NAME memory.${c}
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/memory_boot_test.py --case ${c}
                --image ${BOOT_IMAGE} --handover32 ${BOOT_HANDOVER_IA32}
                --workdir ${CMAKE_BINARY_DIR}/tests/memory/work/${c})
    set_tests_properties(memory.${c} PROPERTIES LABELS boot TIMEOUT 300)
    if(c MATCHES "^uefi")
        set_tests_properties(memory.${c} PROPERTIES LABELS "boot;uefi" TIMEOUT 480)
    endif()
endforeach()
