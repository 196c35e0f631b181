#!/bin/sh
# Installs every Debian package the project needs. Idempotent: when all
# packages are present it returns at once without touching apt.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
os=$(uname -s | tr 'A-Z' 'a-z')
pkgs=$(grep -v '^#' "$here/apt-packages.txt" | grep -v '^$' | sed "s/@os@/$os/g" | tr '\n' ' ')
missing=""
for p in $pkgs; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
if [ -z "$missing" ]; then
    exit 0
fi
echo "setup: installing$missing"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
