#!/usr/bin/env bash
# Runs one libFuzzer target for N seconds: tools/fuzz.sh fuzz_xml_loader 600
# The target comes from build/fuzz (tools/test.sh builds it); its seeds from
# fuzz/seeds/<target> are copied into a scratch corpus, so the tree stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: tools/fuzz.sh TARGET SECONDS}
seconds=${2:-30}
bin=build/fuzz/fuzz/$target
if [[ ! -x $bin ]]; then
  CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKLV05_FUZZ=ON -DKLV05_TESTS=OFF -DKLV05_BENCH=OFF >/dev/null
  cmake --build build/fuzz --target "$target"
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
if [[ -d fuzz/seeds/$target ]]; then cp -r "fuzz/seeds/$target/." "$corpus/"; fi
export ASAN_OPTIONS=detect_leaks=1
"$bin" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
       -artifact_prefix="${ARTIFACTS:-build/fuzz/}" "$corpus" 2>&1 | tail -n 20
exit "${PIPESTATUS[0]}"
