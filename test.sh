#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (Debug, -Werror, ASan, UBSan) and runs
# every test. GUI tests need an X server, so the whole run happens under xvfb-run. Then every
# fuzzer runs for a few seconds (its own small clang build): they keep building, and their
# corpora, findings kept as regressions included, keep passing.
# Then the threaded transport tests run again under ThreadSanitizer (scripts/tsan.sh).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

# Compiles go through ccache, so that a fresh clone on a machine that has built the project before
# recompiles only what changed. Paths are hashed relative to the clone, so clones in any folder
# share the cache. The fuzz and ThreadSanitizer builds below inherit this.
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVELA_TEST_BUILD=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Most tests spend their time waiting on device processes and the window, so two per core keep
# the cores busy; each waits on events, not on times, so a busy machine only slows it.
xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir "$build" --output-on-failure \
    -j"$(($(nproc) * 2))" "$@"

scripts/fuzz.sh 3
scripts/tsan.sh
