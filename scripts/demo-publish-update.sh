#!/usr/bin/env bash
# Publishes one more update into the demo content folder; a running demo launcher lights its
# UPDATE button at its next check (within a minute).
# With EMBERHOLLOW_PUBLISH_KEY naming a key file, the update is signed with it.
# Usage: scripts/demo-publish-update.sh [path/to/emberhollow-publish]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
publish=${1:-$repo/${EMBERHOLLOW_BUILD_DIR:-build}/bin/emberhollow-publish}
demo=${EMBERHOLLOW_DEMO_DIR:-$repo/.demo}
content=$demo/content

if [ ! -f "$content/manifest/manifest.json" ]; then
  echo "demo-publish-update: no demo content yet; run scripts/run.sh first." >&2
  exit 1
fi
count=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])).get("updates") or []))' \
  "$content/manifest/manifest.json")
id="u$((count + 1))"
python3 "$repo/scripts/demo-archives.py" "$demo/inputs" update "$id"
"$publish" update "$content" "$id" "$demo/inputs/$id.zip" --name "Demo hotfix $id"
echo "Update '$id' is live; the launcher's UPDATE button lights up within a minute."
