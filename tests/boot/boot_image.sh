#!/bin/sh
# Boots an image under QEMU and prints what COM1 shows (the setup program's
# and the decompressor's messages and the test kernel's report).
#   boot_image.sh <bootimage> [kernel command line words...]
# Default road: QEMU's own loader (-kernel, SeaBIOS) enters the real-mode
# setup program, as a legacy BIOS boot loader would.
# Environment: BOOT_FIRMWARE selects another road:
#   bios (default)   SeaBIOS and the real-mode setup program
#   ovmf64, ovmf32   UEFI: OVMF starts the image from -kernel with the
#                    command line as its load options (a private copy of the
#                    variable store per run); COM1 then also shows the
#                    firmware console and the EFI stub's messages
#   multiboot        the multiboot test loader enters the 32-bit or 64-bit
#                    boot-protocol entry (BOOT_ENTRY 32 or 64, BOOT_LOAD
#                    load address; BOOT_MB_LOADER names the loader)
# BOOT_INITRD names an initrd, BOOT_TIMEOUT the seconds QEMU may run.
# The default command line brings up the early serial console.
# Exit status 0 when the test kernel passed.
set -eu

# Runs QEMU on machine $1 with the flags every road shares, COM1 on stdout,
# and the rest of the arguments; exits 0 when the test kernel passed.
boot() {
    machine=$1
    shift
    status=0
    timeout "${BOOT_TIMEOUT:-120}" qemu-system-x86_64 -machine "$machine" -m 512 \
        -display none -no-reboot -monitor none -serial stdio \
        -device isa-debug-exit,iobase=0xf4,iosize=4 -nic none "$@" || status=$?
    # isa-debug-exit: (0x10 << 1) | 1 = 33 is the test kernel's pass.
    if [ "$status" -eq 33 ]; then
        exit 0
    fi
    echo "boot_image.sh: QEMU exit status $status" >&2
    exit 1
}

if [ $# -lt 1 ]; then
    echo "usage: $0 <bootimage> [kernel command line]" >&2
    exit 2
fi
image=$1
shift
out_dir=$(cd "$(dirname "$image")" && pwd)
firmware=${BOOT_FIRMWARE:-bios}
cmdline="$*"
if [ -z "$cmdline" ]; then
    cmdline="earlyprintk=serial,ttyS0,115200"
fi
if [ "$firmware" = bios ]; then
    boot q35,accel=tcg -kernel "$image" ${BOOT_INITRD:+-initrd "$BOOT_INITRD"} -append "$cmdline"
fi
if [ "$firmware" != multiboot ]; then
    case "$firmware" in
    ovmf64) code=OVMF_CODE_4M.fd vars=OVMF_VARS_4M.fd machine=q35,accel=tcg ;;
    ovmf32) code=OVMF32_CODE_4M.secboot.fd vars=OVMF32_VARS_4M.fd machine=q35,smm=on,accel=tcg ;;
    *) echo "boot_image.sh: BOOT_FIRMWARE is bios, ovmf64, ovmf32 or multiboot" >&2; exit 2 ;;
    esac
    store=$(mktemp /tmp/boot-image-vars.XXXXXX)
    trap 'rm -f "$store"' EXIT
    cp "/usr/share/OVMF/$vars" "$store"
    secure=
    if [ "$firmware" = ovmf32 ]; then
        secure="-global driver=cfi.pflash01,property=secure,value=on"
    fi
    # shellcheck disable=SC2086
    boot "$machine" $secure \
        -drive if=pflash,format=raw,readonly=on,file="/usr/share/OVMF/$code" \
        -drive if=pflash,format=raw,file="$store" \
        -kernel "$image" ${BOOT_INITRD:+-initrd "$BOOT_INITRD"} -append "$cmdline"
fi
loader=${BOOT_MB_LOADER:-$out_dir/../tests/boot/mbloader.elf}
if [ ! -f "$loader" ]; then
    echo "boot_image.sh: no test loader at $loader (set BOOT_MB_LOADER)" >&2
    exit 2
fi
boot q35,accel=tcg -kernel "$loader" -initrd "$image" \
    -append "entry=${BOOT_ENTRY:-64} load=${BOOT_LOAD:-0x100000} -- $cmdline"
