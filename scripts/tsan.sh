#!/usr/bin/env bash
# Builds the threaded transport and device-file tests and the test support's waits under
# ThreadSanitizer (build/tsan: only the libraries they need) and runs them against the
# vela-instrument of the test configuration, which test.sh has built first.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELA_TSAN=ON \
      -DVELA_INSTRUMENT_PROGRAM="$PWD/build/test/instrument/vela-instrument" >/dev/null
cmake --build "$build" -j"$(nproc)" --target test_usb_devices test_support device_file_tests \
      bus_connection_tests

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" --output-on-failure -j"$(($(nproc) * 2))" "$@"
