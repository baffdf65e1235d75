#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the fuzzers (build/fuzz: clang, libFuzzer, AddressSanitizer, UBSan;
# only what they need), writes their seed corpora and runs each fuzzer for SECONDS (default 600).
# A fuzzer first runs every input of its corpora: the seeds (build/fuzz/seeds/NAME), the inputs
# kept from earlier findings (fuzz/regressions/NAME) and what earlier runs found worth keeping
# (build/fuzz/corpus/NAME, where new inputs go). A crash, leak, undefined behaviour, input slower
# than 10 s or memory blow-up is a finding: its input is saved in build/fuzz/findings/NAME/ and
# the script fails. Logs: build/fuzz/logs/NAME.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
seconds=${1:-600}
build=build/fuzz

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELA_FUZZ=ON \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target vela_fuzzers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/fuzz/vela-fuzz-seeds" "$build/seeds"

mkdir -p "$build/logs"

# Runs one fuzzer over its corpora; its verdict goes to standard output, a finding also to
# standard error with the end of its log. Fails on a finding.
fuzz() {
    local fuzzer=$1 name folder log runs
    name=$(basename "$fuzzer")
    local corpora=("$build/corpus/$name")
    for folder in "$build/seeds/$name" "fuzz/regressions/$name"; do
        [ -d "$folder" ] && corpora+=("$folder")
    done
    mkdir -p "${corpora[0]}" "$build/findings/$name"
    log=$build/logs/$name.log
    if "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name/" "${corpora[@]}" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz.sh: $name: $runs executions in ${seconds} s, no finding"
    else
        echo "fuzz.sh: $name: FINDING, input in $build/findings/$name/, log in $log" >&2
        tail -n 30 "$log" >&2
        return 1
    fi
}

# Each fuzzer runs on one core: as many run at once as there are cores.
failed=0
running=()
for fuzzer in $(find "$build/fuzz" -maxdepth 1 -type f -executable -name '*Fuzz' | sort); do
    if [ ${#running[@]} -ge "$(nproc)" ]; then
        wait "${running[0]}" || failed=1
        running=("${running[@]:1}")
    fi
    fuzz "$fuzzer" &
    running+=($!)
done
for pid in "${running[@]}"; do
    wait "$pid" || failed=1
done
exit $failed
