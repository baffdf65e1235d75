#!/usr/bin/env bash
# Installs the Debian packages the build (ccache, libusb for real instruments, CLI11 and
# nlohmann-json for the command line and the update history), the tests (umockdev for the emulated
# USB device, ansible-core for the fleet playbook's test), the fuzzers (clang, its sanitizer and
# libFuzzer runtime, llvm-symbolizer for their reports), the package and its check (dpkg-dev,
# desktop-file-utils, appstream, scdoc for the manual pages, lintian) and run.sh need, and nothing
# else.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
    cmake g++ make pkg-config ccache
    libwxgtk3.2-dev libgtk-3-dev zlib1g-dev libsystemd-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-apps x11-utils xdotool imagemagick dbus-daemon
    clang libclang-rt-14-dev llvm
    libusb-1.0-0-dev umockdev libumockdev-dev
    dpkg-dev desktop-file-utils appstream
    libcli11-dev nlohmann-json3-dev scdoc lintian ansible-core
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps.sh: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
