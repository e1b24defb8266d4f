#!/usr/bin/env bash
# Installs what is needed (Debian), builds the configurator (Release, build/run) and starts
# it. Without arguments it runs on the built-in demo module; arguments go to the program:
#   bash tools/run.sh                    the demo module
#   bash tools/run.sh --port 'COM;3'     real hardware on COM3 (or --port /dev/ttyUSB0)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# shellcheck source=tools/run-build.sh
source "$root/tools/run-build.sh"
configure_run_build
cmake --build "$root/build/run" --target KLV05_Konfig -j "${JOBS:-$(nproc)}"

args=("$@")
[[ ${#args[@]} -eq 0 ]] && args=(--demo)
exec "$root/build/run/apps/KLV05_Konfig/KLV05_Konfig" "${args[@]}"
