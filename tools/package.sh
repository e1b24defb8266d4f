#!/usr/bin/env bash
# Builds every program in build/run (Release, as tools/run.sh) and makes the Debian package
# there: build/run/klv05-konfig_<version>_<arch>.deb. Installs what the build needs first.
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
cmake --build "$root/build/run" -j "${JOBS:-$(nproc)}"
(cd "$root/build/run" && cpack -G DEB)
