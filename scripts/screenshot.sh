#!/usr/bin/env bash
# Starts the built launcher on a virtual 1920x1080 display and saves a screenshot of its window.
# Usage: scripts/screenshot.sh OUT.png [BUILD_DIR]
set -euo pipefail
out=$(realpath -m "$1")
build=${2:-build}
cd "$(dirname "$0")/.."
command -v import >/dev/null || { echo "screenshot.sh needs imagemagick" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  export HOME="$1" XDG_RUNTIME_DIR="$1"
  "$2/bin/emberhollow" &
  pid=$!
  for _ in $(seq 50); do
    win=$(xdotool search --name "^Emberhollow$" 2>/dev/null | head -n1) && [ -n "$win" ] && break
    sleep 0.2
  done
  sleep 1.5
  import -window "$win" "$3"
  kill $pid
' _ "$home" "$PWD/$build" "$out"
echo "saved $out"
