#!/usr/bin/env bash
# Builds the package of the configuration in $1 into a temporary directory, then checks the files
# it holds, that its desktop entry, AppStream metadata and udev rule validate, and that Debian's
# checker, lintian, finds no error and no warning in it. Installs nothing.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test configuration's programs are large: no compression, no library scan.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" \
    -D CPACK_DEBIAN_COMPRESSION_TYPE=none -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF >/dev/null
package=$(ls "$work"/vela-os-update_*.deb)

expected="./usr/bin/vela-instrument
./usr/bin/vela-os-update
./usr/bin/vela-os-update-cli
./usr/lib/udev/rules.d/70-vela-instruments.rules
./usr/share/applications/vela-os-update.desktop
./usr/share/bash-completion/completions/vela-os-update-cli
./usr/share/doc/vela-os-update/changelog.gz
./usr/share/doc/vela-os-update/copyright
./usr/share/icons/hicolor/scalable/apps/vela-os-update.svg
./usr/share/man/man1/vela-instrument.1.gz
./usr/share/man/man1/vela-os-update-cli.1.gz
./usr/share/man/man1/vela-os-update.1.gz
./usr/share/metainfo/com.morvik.VelaOsUpdate.metainfo.xml"
actual=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$actual" != "$expected" ]; then
    printf 'package files:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
    exit 1
fi
[ "$(dpkg-deb -f "$package" Package)" = vela-os-update ]

dpkg-deb -x "$package" "$work/root"
share=$work/root/usr/share
desktop-file-validate "$share/applications/vela-os-update.desktop"
grep -qx 'Exec=vela-os-update' "$share/applications/vela-os-update.desktop"
appstreamcli validate --no-net --pedantic "$share/metainfo/com.morvik.VelaOsUpdate.metainfo.xml" \
    >/dev/null

# The rule: every line a comment or comma-separated KEY[{attribute}] operator "value" pairs, and
# one line that tags the maker's USB devices for the user at the seat.
rule=$work/root/usr/lib/udev/rules.d/70-vela-instruments.rules
pair='[A-Z_]+(\{[A-Za-z_]+\})?(==|!=|\+=|-=|:=|=)"[^"]*"'
if grep -Ev '^[[:space:]]*(#.*)?$' "$rule" | grep -Evq "^$pair(, $pair)*$"; then
    echo "udev rule: a line is not a list of key, operator and value" >&2
    exit 1
fi
grep -E '^SUBSYSTEM=="usb",' "$rule" | grep -F 'ATTR{idVendor}=="3a7c"' | grep -qF 'TAG+="uaccess"'
grep -E '^SUBSYSTEM=="usb",' "$rule" | grep -F 'ATTR{idVendor}=="3a7c"' | grep -qF 'GROUP="plugdev"'

# Each manual page is well-formed roff that man formats without a warning; the command line's
# names its limit of instruments at once.
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf '%s: %s\n' "$(basename "$page")" "$warnings" >&2
        exit 1
    fi
done
zgrep -q 'At most 20 instruments' "$work/root/usr/share/man/man1/vela-os-update-cli.1.gz"
bash -n "$share/bash-completion/completions/vela-os-update-cli"
# lintian on the whole package, but for two tags that only the release package can satisfy: this
# one is built uncompressed and without the library scan that writes its Depends field, to keep
# the test fast (scripts/package.sh runs lintian on the release package with every tag).
release_only=uses-no-compression-for-data-tarball,undeclared-elf-prerequisites
if ! lintian --fail-on none --suppress-tags "$release_only" "$package" >"$work/lintian" 2>&1; then
    cat "$work/lintian" >&2
    exit 1
fi
if grep '^[EW]: ' "$work/lintian" >&2; then
    echo "lintian: the errors and warnings above" >&2
    exit 1
fi
echo "package $(basename "$package"): files, desktop entry, metadata, udev rule and lintian check out"
