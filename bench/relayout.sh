#!/usr/bin/env bash
# Window relayout cost with the shipped background: cache hit and cache miss at two sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DEMBERHOLLOW_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target eh_bench_relayout
build-bench/bin/eh_bench_relayout
