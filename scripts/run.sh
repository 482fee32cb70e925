#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running launcher against a local demo server:
# installs what is needed, builds, publishes demo content into .demo/, serves it on
# 127.0.0.1:8088 and starts the launcher with its settings kept under .demo/.
# --signed: the same with signed content: a demo key under .demo/keys/, content and settings under
# .demo/signed/, and a launcher that trusts the key built in build-signed/.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
signed=0
if [ "${1:-}" = "--signed" ]; then
  signed=1
  shift
fi
build=${EMBERHOLLOW_BUILD_DIR:-build}
demo=.demo
if [ "$signed" = 1 ]; then
  build=build-signed
  demo=.demo/signed
fi
port=8088
say() { printf '\n== %s\n' "$*"; }

say "Installing what is needed (Debian packages)"
scripts/install-deps.sh

say "Building into $build/"
cmake -S . -B "$build" -G Ninja
if [ "$signed" = 1 ]; then
  key=.demo/keys/demo.key
  if [ ! -f "$key" ]; then
    cmake --build "$build" --parallel "$(nproc)" --target emberhollow-publish
    mkdir -p .demo/keys
    "$build/bin/emberhollow-publish" keygen "$key" >/dev/null
    echo "Made the demo signing key $key."
  fi
  cmake -S . -B "$build" -DEMBERHOLLOW_MANIFEST_KEY="$(cat "$key.pub")"
  export EMBERHOLLOW_PUBLISH_KEY=$repo/$key
  export EMBERHOLLOW_DEMO_DIR=$repo/$demo
fi
# Only what the demo runs; scripts/test.sh builds and runs the tests.
cmake --build "$build" --parallel "$(nproc)" --target emberhollow emberhollow-publish emberhollow_assets
lan_url=$(sed -n 's/^EMBERHOLLOW_LAN_URL:STRING=//p' "$build/CMakeCache.txt")
if [ "$lan_url" != "http://127.0.0.1:$port" ]; then
  echo "Note: this build looks for its LAN server at $lan_url, not at the demo server" \
       "http://127.0.0.1:$port; reconfigure with -DEMBERHOLLOW_LAN_URL=http://127.0.0.1:$port for the demo."
fi

say "Publishing the demo content"
mkdir -p "$demo"
scripts/demo-content.sh "$build/bin/emberhollow-publish"

cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "Serving $demo/content on http://127.0.0.1:$port"
if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
  echo "Port $port on 127.0.0.1 is taken by another program; stop it and run again." >&2
  exit 1
fi
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$demo/content" >"$demo/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 50); do
  curl -fs -o /dev/null "http://127.0.0.1:$port/manifest/manifest.json" && break
  sleep 0.1
done
curl -fs -o /dev/null "http://127.0.0.1:$port/manifest/manifest.json" || {
  echo "The demo server did not start; see $demo/server.log." >&2
  exit 1
}

# The launcher keeps its settings under APPDATA and its cache under LOCALAPPDATA.
export APPDATA=$repo/$demo/appdata
export LOCALAPPDATA=$repo/$demo/localappdata
config=$APPDATA/Emberhollow/config.json
if [ ! -f "$config" ]; then
  mkdir -p "$(dirname "$config")"
  python3 - "$config" "$repo/$demo/install" <<'PY'
import json, sys
settings = {"wow_path": sys.argv[2], "profile": "full", "shortcut_prompted": True}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(json.dumps(settings, indent=2, ensure_ascii=True) + "\n")
PY
  echo "Demo settings written to $config (install folder: $demo/install)."
else
  echo "Keeping the demo settings in $config."
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1600x900x24 -nolisten tcp >.demo/xvfb.log 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:$display
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  say "No display found: the launcher runs on the VIRTUAL display $DISPLAY (Xvfb), so no window appears here"
  echo "Take a screenshot:  DISPLAY=$DISPLAY import -window root shot.png   (imagemagick)"
  echo "               or:  DISPLAY=$DISPLAY xwd -root -out shot.xwd        (x11-apps)"
  echo "Click UPDATE etc.:  DISPLAY=$DISPLAY xdotool mousemove X Y click 1"
fi

say "Starting the launcher (close its window or press Ctrl+C to stop the demo)"
if [ "$signed" = 1 ]; then
  echo "Publish one more update into the running demo:  EMBERHOLLOW_DEMO_DIR=$demo" \
       "EMBERHOLLOW_PUBLISH_KEY=$key scripts/demo-publish-update.sh $build/bin/emberhollow-publish"
else
  echo "Publish one more update into the running demo:  scripts/demo-publish-update.sh $build/bin/emberhollow-publish"
fi
status=0
"$build/bin/emberhollow" "$@" || status=$?
say "The launcher exited ($status); stopping the demo server"
exit "$status"
