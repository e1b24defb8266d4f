#!/usr/bin/env bash
# Installs what is needed (Debian), builds the configurator (Release, build/run) and starts
# it. Without arguments it runs on the built-in demo module; arguments go to the program:
#   bash tools/run.sh                    the demo module
#   bash tools/run.sh --port 'COM;3'     real hardware on COM3 (or --port /dev/ttyUSB0)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

"$root/tools/install-deps.sh"

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKLV05_TESTS=OFF -DKLV05_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$root/build/run" --target KLV05_Konfig -j "${JOBS:-$(nproc)}"

args=("$@")
[[ ${#args[@]} -eq 0 ]] && args=(--demo)
exec "$root/build/run/apps/KLV05_Konfig/KLV05_Konfig" "${args[@]}"
