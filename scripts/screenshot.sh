#!/usr/bin/env bash
# Starts the built launcher on a virtual display and saves a screenshot of its window.
# Usage: scripts/screenshot.sh OUT.png [BUILD_DIR] [SCALE]
# SCALE (1 or 2, default 1) is the screen's scaling, as a player's 200 % display setting: the virtual display
# is 1920x1080 times SCALE and Qt draws at that ratio (QT_SCALE_FACTOR), so the window's image is SCALE times
# its size in pixels.
set -euo pipefail
out=$(realpath -m "$1")
build=${2:-build}
scale=${3:-1}
case "$scale" in
  1 | 2) ;;
  *) echo "SCALE must be 1 or 2" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
command -v import >/dev/null || { echo "screenshot.sh needs imagemagick" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
xvfb-run -a -s "-screen 0 $((1920 * scale))x$((1080 * scale))x24" bash -c '
  export HOME="$1" XDG_RUNTIME_DIR="$1" QT_SCALE_FACTOR="$4"
  "$2/bin/emberhollow" &
  pid=$!
  for _ in $(seq 50); do
    win=$(xdotool search --name "^Emberhollow$" 2>/dev/null | head -n1) && [ -n "$win" ] && break
    sleep 0.2
  done
  sleep 1.5
  import -window "$win" "$3"
  kill $pid
' _ "$home" "$PWD/$build" "$out" "$scale"
echo "saved $out"
