#!/usr/bin/env bash
# Publishes the demo content folder .demo/content with the publishing tool. An existing folder that
# passes the check is kept, so a running launcher does not see the demo's updates as new again.
# With EMBERHOLLOW_PUBLISH_KEY naming a key file, every publication is signed with it.
# Usage: scripts/demo-content.sh [path/to/emberhollow-publish]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
publish=${1:-$repo/${EMBERHOLLOW_BUILD_DIR:-build}/bin/emberhollow-publish}
demo=${EMBERHOLLOW_DEMO_DIR:-$repo/.demo}
content=$demo/content
inputs=$demo/inputs
key=${EMBERHOLLOW_PUBLISH_KEY:-}
check_key=()
[ -n "$key" ] && check_key=(--key "$key")

if [ ! -x "$publish" ]; then
  echo "demo-content: $publish not found; build first." >&2
  exit 1
fi
if [ -f "$content/manifest/manifest.json" ] && "$publish" check "$content" "${check_key[@]}" >/dev/null 2>&1; then
  echo "Demo content in $content is ready (kept from an earlier run)."
  exit 0
fi
# A kept signed folder that only needs a fresh signature (expired, say) keeps its sequence.
if [ -n "$key" ] && [ -f "$content/manifest/manifest.json" ] && "$publish" check "$content" >/dev/null 2>&1 &&
  "$publish" resign "$content" >/dev/null 2>&1; then
  echo "Demo content in $content is ready (kept from an earlier run, signed again)."
  exit 0
fi

rm -rf "$content"
python3 "$repo/scripts/demo-archives.py" "$inputs"
"$publish" init "$content"
"$publish" client "$content" "$inputs/client.zip"
# Fixed release times keep the demo's own updates from coming back after they were applied.
"$publish" update "$content" u1 "$inputs/u1.zip" --name "Patch 4: Ember Roads" --released-at 2025-03-01T12:00:00+00:00
"$publish" update "$content" u2 "$inputs/u2.zip" --name "Patch 5: Hollow Depths" --released-at 2025-03-08T12:00:00+00:00
"$publish" addons "$content" minimal "$inputs/minimal.zip"
"$publish" addons "$content" full "$inputs/full.zip"
"$publish" realmlist "$content" lan "set realmlist 127.0.0.1"
"$publish" realmlist "$content" tailscale "set realmlist localhost"
"$publish" motd "$content" "Welcome to Emberhollow! This is the local demo server. When UPDATE glows, press it."
"$publish" check "$content" "${check_key[@]}"
