#!/bin/sh
# Set-up, build, then every test: host unit tests, fuzzers for a bounded
# time, and the QEMU boot tests, in parallel.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
ctest -j "$(nproc)" --output-on-failure --timeout 900
