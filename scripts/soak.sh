#!/usr/bin/env bash
# The soak: 200 whole updates in a row by one tool process (vela-update-loop) of one
# vela-instrument process with instant timing, in two builds: the release build (build/bench),
# whose resident memory counts, and the AddressSanitizer build (build/soak) with LeakSanitizer
# watching both processes. Prints the figures after the first, middle and last update of each.
# Fails when an update fails, a sanitizer reports, descriptors or threads differ between those
# three points, or the release build's resident memory grows from the middle to the last by more
# than the allocator's slack.
#   scripts/soak.sh [release|asan]...   (default: both, one after the other)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

updates=200
middle=$((updates / 2))
# Resident memory may move by a few pages as the allocator reuses its arenas; a leak of even one
# 48 KiB frame buffer per update would add 4.8 MB over the second half.
slack_kb=256

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

configure() {
    case "$1" in
    release) cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVELA_BENCH=ON >/dev/null
             echo build/bench ;;
    asan) cmake -S . -B build/soak -DCMAKE_BUILD_TYPE=Debug -DVELA_TEST_BUILD=ON \
                -DVELA_BENCH=ON >/dev/null
          echo build/soak ;;
    *) echo "unknown build '$1' (release or asan)" >&2; exit 2 ;;
    esac
}

# Prints the heading and the rows of the first, middle and last update; fails on growth.
check() {
    local kind=$1 output=$2
    awk -v middle="$middle" -v last="$updates" -v slack="$slack_kb" -v kind="$kind" '
        $1 == "update" { print; next }
        $1 == 1 || $1 == middle || $1 == last {
            print; rss[$1] = $8; fds[$1] = $9; threads[$1] = $10
        }
        END {
            if (!(last in rss)) { print "soak: not every update ran"; exit 1 }
            if (fds[1] != fds[middle] || fds[middle] != fds[last]) {
                print "soak: open descriptors changed"; exit 1
            }
            if (threads[1] != threads[middle] || threads[middle] != threads[last]) {
                print "soak: threads changed"; exit 1
            }
            if (kind == "release" && rss[last] - rss[middle] > slack) {
                print "soak: resident memory grew by " rss[last] - rss[middle] " kB"; exit 1
            }
        }' "$output"
}

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(release asan)
for kind in "${kinds[@]}"; do
    build=$(configure "$kind")
    cmake --build "$build" -j"$(nproc)" --target vela-update-loop vela-instrument >/dev/null
    output="$build/soak-$kind.txt"
    echo "== $kind build: $updates updates (instant timing), $output"
    "$build/bench/bus/vela-update-loop" --updates "$updates" --profile instant >"$output"
    check "$kind" "$output"
    if [ "$kind" = asan ]; then
        echo "LeakSanitizer: no leak in either process"
    fi
done
echo "soak: flat"
