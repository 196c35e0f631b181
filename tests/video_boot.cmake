# Boot tests of the setup program's video mode selection under QEMU's own
# loader (SeaBIOS): tests/boot/video_boot_test.py. Every case is its own
# ctest test; each stops QEMU itself and runs under a ctest timeout as well.
execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/video_boot_test.py --list
    OUTPUT_VARIABLE _video_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(c ${_video_cases})
    add_test(NAME video_boot.${c}
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot/video_boot_test.py --case ${c}
                --image ${BOOT_IMAGE} --workdir ${CMAKE_BINARY_DIR}/tests/video_boot/work/${c})
    set_tests_properties(video_boot.${c} PROPERTIES LABELS boot TIMEOUT 300)
endforeach()
