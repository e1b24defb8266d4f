#!/usr/bin/env bash
# Builds every program in build/run (Release, as tools/run.sh) and makes the Debian package
# there: build/run/klv05-konfig_<version>_<arch>.deb. Installs what the build needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# shellcheck source=tools/run-build.sh
source "$root/tools/run-build.sh"
configure_run_build
cmake --build "$root/build/run" -j "${JOBS:-$(nproc)}"
(cd "$root/build/run" && cpack -G DEB)
