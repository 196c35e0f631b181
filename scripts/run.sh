#!/bin/sh
# Set-up, build the image around the payload kernel and boot it under QEMU,
# printing what the kernel reports on its serial port.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
if [ -x "$root/tests/boot/boot_image.sh" ] && [ -f "$build/out/bootimage" ]; then
    exec "$root/tests/boot/boot_image.sh" "$build/out/bootimage" "$@"
fi
echo "built:"
ls -l "$build/out"
