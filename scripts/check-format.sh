#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it; --fix formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  grep -oE '^[^ :]+\.(cpp|h):' <<<"$report" | sort -u | sed 's/:$//; s/^/needs clang-format: /'
  echo "Run scripts/check-format.sh --fix to format them." >&2
  exit 1
fi
