# Sourced by the benchmarks after setting root and build.

# bench_build TARGET...: installs the project's packages (the peer tools among them) and builds the Release
# targets in $build, always configured alike so that no benchmark reconfigures another's folder.
bench_build() {
  scripts/install-deps.sh
  cmake -S "$root" -B "$build" -G Ninja -DEMBERHOLLOW_BENCH=ON -DEMBERHOLLOW_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

# bench_archive PATH: the generated archive of about 1 GiB at PATH, made once and kept.
bench_archive() {
  [ ! -f "$1" ] || return 0
  echo "generating $1 ..."
  EH_BENCH_BUILD="$build" bench/make_archive "$1"
}
