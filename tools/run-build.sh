# Sourced by tools/run.sh and tools/package.sh: installs what the build needs and configures
# the run build (Release, no tests or benchmarks) in "$root/build/run".
configure_run_build() {
  "$root/tools/install-deps.sh"
  local launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$root/build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKLV05_TESTS=OFF -DKLV05_BENCH=OFF "${launcher[@]}" >/dev/null
}
