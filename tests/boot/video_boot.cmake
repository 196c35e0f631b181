# Boot tests of the setup program's video mode selection under QEMU's own
# loader (SeaBIOS): tests/boot/video_boot_test.py. Every case is its own
# ctest test; each stops QEMU itself and runs under a ctest timeout as well.
add_boot_test_script(video_boot ${CMAKE_CURRENT_LIST_DIR}/video_boot_test.py TIMEOUT 300
    ARGS --image ${BOOT_IMAGE})
