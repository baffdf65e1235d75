#!/usr/bin/env bash
# Builds the release configuration with the benchmarks and runs every one of them, then the
# whole updates over the virtual bus (vela-update-loop, one tool process against one
# vela-instrument process) at full and at high speed, then the command line updating 1, 4 and 8
# instruments at once (vela-update-many), and prints the ratios against their goals.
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

# Each run's first update is a warm-up, left out of its means.
updates=4
for profile in full-speed high-speed; do
    echo "== vela-update-loop --updates $updates --profile $profile"
    "$build/bench/bus/vela-update-loop" --updates "$updates" --profile "$profile" \
        | tee "$build/bus-$profile.txt"
done

# The CPU time of both runs is set against the high-speed link time of the container's bytes, and
# so is the floor under it: what this machine charges a process for each arrival it is woken for.
awk '
    FNR == 1 { run = (FILENAME ~ /full-speed/) ? "full" : "high" }
    $1 == "figure" || $1 == "ratio" { value[run, $2] = $3 }
    END {
        link = value["high", "container_bytes"] / value["high", "link_bytes_per_s"]
        cpu["full"] = value["full", "cpu_s"] / link
        cpu["high"] = value["high", "cpu_s"] / link
        floor["full"] = value["full", "cpu_floor_s"] / link
        floor["high"] = value["high", "cpu_floor_s"] / link
        printf "\n%-46s %10s %10s %8s %5s\n", "ratio", "full speed", "high speed", "goal", "met"
        row("transfer share of the link rate", value["full", "transfer_share"],
            value["high", "transfer_share"], ">=", 0.95, 0.80)
        row("host CPU / high-speed link time", cpu["full"], cpu["high"], "<=", 0.10, 0.10)
        row("floor: arrivals x exchange CPU / link time", floor["full"], floor["high"], "<=",
            0.10, 0.10)
        row("wall time / instrument modelled time", value["full", "wall_per_modelled"],
            value["high", "wall_per_modelled"], "<=", 1.10, 1.10)
    }
    function met(x, op, goal) { return op == ">=" ? x >= goal : x <= goal }
    function row(name, full, high, op, goalFull, goalHigh,    goal, ok) {
        goal = goalFull == goalHigh ? op " " goalFull : op " " goalFull "/" goalHigh
        ok = (met(full, op, goalFull) ? "yes" : "no") "/" (met(high, op, goalHigh) ? "yes" : "no")
        printf "%-46s %10.3f %10.3f %8s %5s\n", name, full, high, goal, ok
    }' "$build/bus-full-speed.txt" "$build/bus-high-speed.txt"

# The command line updating 1, 4 and 8 full-speed instruments at once, in rounds: each ratio is
# taken within one round (8 instruments against 1), and its median is held against the goal.
rounds=3
echo "== vela-update-many --rounds $rounds --profile full-speed"
"$build/bench/cli/vela-update-many" --rounds "$rounds" --profile full-speed \
    | tee "$build/cli-many.txt"
awk '
    $1 == "ratio" { median[$2] = $3; low[$2] = $4; high[$2] = $5 }
    END {
        printf "\n%-46s %10s %15s %8s %5s\n", "ratio, 8 instruments at once / 1", "median",
            "spread", "goal", "met"
        row("wall time of the update", "wall_8_per_1", 1.15)
        row("command line CPU time per instrument", "cpu_per_instrument_8_per_1", 1.2)
        row("command line peak resident memory", "max_rss_8_per_1", 1.5)
    }
    function row(name, key, goal) {
        printf "%-46s %10.3f %7.3f-%-7.3f %8s %5s\n", name, median[key], low[key], high[key],
            "<= " goal, median[key] <= goal ? "yes" : "no"
    }' "$build/cli-many.txt"
