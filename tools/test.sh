#!/usr/bin/env bash
# Builds and runs every test: plain build, AddressSanitizer + UndefinedBehaviorSanitizer
# build, ThreadSanitizer build of the thread-heavy tests, then each fuzz target for a short
# smoke run. Usage: tools/test.sh [--quick]   (--quick: plain build only)
# The sanitizer trees compile at -Og: what -O1 gives them at run time for far less compile
# time (sources are compiled in batches too, see cmake/BuildSpeed.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
# Tests mostly wait (on a pty, a time-out, a server): twice as many run as there are cores.
test_jobs=${TEST_JOBS:-$((jobs * 2))}
fuzz_seconds=${FUZZ_SECONDS:-30}
# The sanitised trees run several times slower: their tests' upper time limits are multiplied
# by this (KLV05_TEST_SLACK, tests/support/pump_events.h); the plain run keeps them as written.
sanitizer_slack=${SANITIZER_SLACK:-3}

"$root/tools/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Compiler cache: paths on the command line are taken relative to the checkout, and the batch
# files name their sources by relative path (cmake/BuildSpeed.cmake), so a clone in any folder
# reuses what another compiled (test sources aside: they carry the build folder's path).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

stage() { printf '\n=== %s (%(%H:%M:%S)T)\n' "$1" -1; }

configure() { # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DKLV05_WERROR=ON "${launcher[@]}" "$@" >/dev/null
}
build() { # build DIR [cmake options...]: everything
  configure "$@"
  cmake --build "$1" -j "$jobs"
}
# Test executables whose cases carry the label "threads", and the fuzz targets.
thread_test_targets() { # only the executables whose own klv05_add_test(...) names the label
  cat "$root"/tests/*/CMakeLists.txt | awk '
    /klv05_add_test\(/ { inside = 1; block = "" }
    inside { block = block " " $0
             if ($0 ~ /\)/) { inside = 0
               if (block ~ /LABELS[^)]*threads/ && match(block, /klv05_add_test\([A-Za-z0-9_]+/))
                 print substr(block, RSTART + 15, RLENGTH - 15) } }'
}
fuzz_targets() {
  cat "$root"/fuzz/*/CMakeLists.txt 2>/dev/null | sed -n 's/.*add_executable(\(fuzz_[A-Za-z0-9_]*\).*/\1/p'
}

stage "plain build"
build "$root/build/test" -DCMAKE_BUILD_TYPE=Release
stage "plain tests"
ctest --test-dir "$root/build/test" -j "$test_jobs" --output-on-failure --no-tests=error

[[ "${1:-}" == "--quick" ]] && exit 0

stage "ASan+UBSan build"
build "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-Og -DKLV05_SANITIZE=ON -DKLV05_BENCH=OFF -DKLV05_PICTURES=OFF
stage "ASan+UBSan tests"
KLV05_TEST_SLACK=$sanitizer_slack ctest --test-dir "$root/build/asan" -j "$test_jobs" --output-on-failure --no-tests=error

stage "TSan build"
configure "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-Og -DKLV05_TSAN=ON -DKLV05_BENCH=OFF
# shellcheck disable=SC2046
cmake --build "$root/build/tsan" -j "$jobs" --target $(thread_test_targets)
stage "TSan tests (label threads)"
KLV05_TEST_SLACK=$sanitizer_slack ctest --test-dir "$root/build/tsan" -j "$test_jobs" --output-on-failure -L threads

stage "fuzz build"
CXX=clang++ configure "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLV05_FUZZ=ON -DKLV05_TESTS=OFF -DKLV05_BENCH=OFF
# shellcheck disable=SC2046
cmake --build "$root/build/fuzz" -j "$jobs" --target $(fuzz_targets)
# One fuzz target per core at a time; each run's log is printed when all have ended.
stage "fuzz targets for ${fuzz_seconds}s each, $jobs at a time"
fuzz_logs="$root/build/fuzz/logs"
rm -rf "$fuzz_logs" && mkdir -p "$fuzz_logs"
fuzz_status=0
fuzz_targets | xargs -P "$jobs" -I{} sh -c '"$1" {} "$2" > "$3/{}.log" 2>&1 || { echo "fuzz {} FAILED"; exit 1; }' \
  sh "$root/tools/fuzz.sh" "$fuzz_seconds" "$fuzz_logs" || fuzz_status=$?
for log in "$fuzz_logs"/*.log; do
  stage "fuzz $(basename "$log" .log)"
  cat "$log"
done
[[ $fuzz_status -eq 0 ]] || { echo "a fuzz target failed" >&2; exit 1; }
stage "all tests passed"
