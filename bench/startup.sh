#!/usr/bin/env bash
# Start-up time: exec of the Release emberhollow to its first frame on a private Xvfb display (1920x1080),
# ten runs after one warm-up, each with a fresh temporary home; median, min, max and peak memory (VmHWM).
# The first frame is the first DAMAGE the X server reports on the mapped window (see startup_bench.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${EH_BENCH_BUILD:-$root/build-bench}"
runs="${EH_BENCH_RUNS:-10}"

source bench/lib/build.sh
bench_build eh_bench_startup emberhollow emberhollow_assets

# Xvfb picks a free display number itself and writes it to fd 3.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$display_file")" "$build/bin/eh_bench_startup" "$build/bin/emberhollow" "$runs"
