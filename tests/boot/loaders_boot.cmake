# Boot tests through the boot loaders users run (loaders_boot_test.py):
# the classic CD loader from a CD, systemd-boot, a unified image from
# systemd's EFI stub and the CD loader family's 64-bit EFI build, from
# Debian's packaged loader files. One
# ctest case per loader, each under its own timeout.
add_boot_test_script(loaders ${CMAKE_CURRENT_LIST_DIR}/loaders_boot_test.py TIMEOUT 300
    UEFI_TIMEOUT 480 ARGS --image ${BOOT_IMAGE})
