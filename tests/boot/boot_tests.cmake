# Checks of the image file (tests/boot/image_check.py) and boot tests under
# QEMU with the multiboot test loader (tests/boot/boot_test.py). Every case
# is its own ctest test, so `ctest -j` runs them side by side; each boot test
# stops QEMU itself and runs under a ctest timeout as well.
set(BOOT_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
execute_process(COMMAND python3 ${BOOT_TEST_DIR}/image_check.py --list
    OUTPUT_VARIABLE _image_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_image_cases})
    add_test(NAME image.${c}
        COMMAND python3 ${BOOT_TEST_DIR}/image_check.py --case ${c} --image ${BOOT_IMAGE}
                --pm ${BOOT_IMAGE_DIR}/pm.elf --rebased ${BOOT_IMAGE_DIR}/pm-rebased.elf
                --constants ${BOOT_PAYLOAD_DIR}/payload.constants)
    set_tests_properties(image.${c} PROPERTIES LABELS image TIMEOUT 60)
endforeach()

execute_process(COMMAND python3 ${BOOT_TEST_DIR}/boot_test.py --list
    OUTPUT_VARIABLE _boot_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND python3 ${BOOT_TEST_DIR}/boot_test.py --list-uefi
    OUTPUT_VARIABLE _uefi_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_boot_cases})
    add_test(NAME boot.${c}
        COMMAND python3 ${BOOT_TEST_DIR}/boot_test.py --case ${c} --image ${BOOT_IMAGE}
                --map ${BOOT_IMAGE}.map --loader ${BOOT_MB_LOADER} --pm ${BOOT_IMAGE_DIR}/pm.elf
                --handover64 ${BOOT_HANDOVER_X64} --handover32 ${BOOT_HANDOVER_IA32}
                --workdir ${CMAKE_BINARY_DIR}/tests/boot/work/${c})
    set_tests_properties(boot.${c} PROPERTIES LABELS boot TIMEOUT 240)
endforeach()
# The UEFI cases boot OVMF (some twice), so they get a longer timeout.
foreach(c ${_uefi_cases})
    set_tests_properties(boot.${c} PROPERTIES LABELS "boot;uefi" TIMEOUT 480)
endforeach()
