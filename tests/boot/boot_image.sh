#!/bin/sh
# Boots an image under QEMU and prints what COM1 shows (the decompressor's
# messages and the test kernel's report). The multiboot test loader enters
# the image's 64-bit boot-protocol entry at 1 MiB.
#   boot_image.sh <bootimage> [kernel command line words...]
# Environment: BOOT_MB_LOADER (default: the build tree's loader next to
# out/), BOOT_ENTRY (32 or 64), BOOT_LOAD (load address), BOOT_TIMEOUT (s).
# BOOT_FIRMWARE=ovmf64 or ovmf32 boots under UEFI instead: OVMF starts the
# image from -kernel with the command line as its load options (a private
# copy of the variable store per run); COM1 then shows the firmware console,
# the EFI stub's messages and the report. BOOT_INITRD names an initrd there.
# Exit status 0 when the test kernel passed.
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 <bootimage> [kernel command line]" >&2
    exit 2
fi
image=$1
shift
out_dir=$(cd "$(dirname "$image")" && pwd)
firmware=${BOOT_FIRMWARE:-}
if [ -n "$firmware" ]; then
    case "$firmware" in
    ovmf64) code=OVMF_CODE_4M.fd vars=OVMF_VARS_4M.fd machine=q35,accel=tcg ;;
    ovmf32) code=OVMF32_CODE_4M.secboot.fd vars=OVMF32_VARS_4M.fd machine=q35,smm=on,accel=tcg ;;
    *) echo "boot_image.sh: BOOT_FIRMWARE is ovmf64 or ovmf32" >&2; exit 2 ;;
    esac
    store=$(mktemp /tmp/boot-image-vars.XXXXXX)
    trap 'rm -f "$store"' EXIT
    cp "/usr/share/OVMF/$vars" "$store"
    secure=
    if [ "$firmware" = ovmf32 ]; then
        secure="-global driver=cfi.pflash01,property=secure,value=on"
    fi
    status=0
    # shellcheck disable=SC2086
    timeout "${BOOT_TIMEOUT:-120}" qemu-system-x86_64 -machine "$machine" -m 512 \
        -display none -no-reboot -monitor none -serial stdio \
        -device isa-debug-exit,iobase=0xf4,iosize=4 -nic none $secure \
        -drive if=pflash,format=raw,readonly=on,file="/usr/share/OVMF/$code" \
        -drive if=pflash,format=raw,file="$store" \
        -kernel "$image" ${BOOT_INITRD:+-initrd "$BOOT_INITRD"} -append "$*" || status=$?
    if [ "$status" -eq 33 ]; then
        exit 0
    fi
    echo "boot_image.sh: QEMU exit status $status" >&2
    exit 1
fi
loader=${BOOT_MB_LOADER:-$out_dir/../tests/boot/mbloader.elf}
if [ ! -f "$loader" ]; then
    echo "boot_image.sh: no test loader at $loader (set BOOT_MB_LOADER)" >&2
    exit 2
fi
cmdline="$*"
if [ -z "$cmdline" ]; then
    cmdline="earlyprintk=serial,ttyS0,115200"
fi
status=0
timeout "${BOOT_TIMEOUT:-120}" qemu-system-x86_64 -machine q35,accel=tcg -m 512 \
    -display none -no-reboot -monitor none -serial stdio \
    -device isa-debug-exit,iobase=0xf4,iosize=4 -nic none \
    -kernel "$loader" -initrd "$image" \
    -append "entry=${BOOT_ENTRY:-64} load=${BOOT_LOAD:-0x100000} -- $cmdline" || status=$?
# isa-debug-exit: (0x10 << 1) | 1 = 33 is the test kernel's pass.
if [ "$status" -eq 33 ]; then
    exit 0
fi
echo "boot_image.sh: QEMU exit status $status" >&2
exit 1
