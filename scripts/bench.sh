#!/usr/bin/env bash
# Builds the release configuration with the benchmarks and runs every one of them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELA_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
for program in $(find "$build/bench" -type f -executable -name 'bench_*' | sort); do
    echo "== $(basename "$program")"
    "$program" "$@"
done
