#!/usr/bin/env bash
# Builds the Debian package of the tool from the release configuration: vela-os-update,
# vela-os-update-cli and vela-instrument with their manual pages, the bash completion, the desktop
# entry and icon, the AppStream metadata, the udev rule, the copyright file and the changelog.
# Prints the package's path, then the verdict of Debian's checker, lintian, on it: the script
# fails when lintian reports an error or a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" \
    --target vela-os-update vela-os-update-cli vela-instrument vela_package_files
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$PWD/$build"/vela-os-update_*.deb)
echo "$package"

report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! lintian --fail-on none "$package" >"$report" 2>&1; then
    cat "$report" >&2
    echo "lintian did not check the package" >&2
    exit 1
fi
grep -v '^running with root privileges' "$report" || true
if grep -q '^[EW]: ' "$report"; then
    echo "lintian: $(grep -c '^E: ' "$report") errors, $(grep -c '^W: ' "$report") warnings" >&2
    exit 1
fi
echo "lintian: no error, no warning"
