#!/usr/bin/env bash
# Mirrors benchmark (bench/run job --mirrors): one install job on an empty folder from three nginx servers on
# 127.0.0.1 (the server and two mirrors the manifest lists), each shaped to 200 Mbit/s with tc on lo, against
# the same job from one such server. Shaping classifies by the servers' source ports only, so other loopback
# traffic is untouched, and the qdisc is removed when the script ends, however it ends. Needs root for tc.
# The job with mirrors runs twice: one source at a time (EH_BENCH_NO_PARTS) and with parts at once. Prints the
# best of EH_BENCH_RUNS runs of each, mirrors_vs_single and whole_vs_single (below 1 means the mirrors help).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${EH_BENCH_BUILD:-$root/build-bench}"
data="$build/bench-data"
content="$data/job-content"
work="$data/job-mirrors-work"
runs="${EH_BENCH_RUNS:-3}"
rate="${EH_BENCH_RATE:-200mbit}"

# bench/job.sh --mirrors prepares the content folder and builds the job, then runs this.
[ -f "$content/manifest/manifest.json" ] || { echo "use bench/run job --mirrors" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "shaping with tc needs root" >&2; exit 2; }
if ! tc qdisc show dev lo | grep -q '^qdisc noqueue'; then
  echo "lo already has a qdisc (another benchmark shaping?); not touching it:" >&2
  tc qdisc show dev lo >&2
  exit 2
fi
bench="$build/bin/eh_bench_job"
source bench/lib/static_server.sh

rm -rf "$work"; mkdir -p "$work"
pids=()
shaped=0
cleanup() {
  [ "$shaped" -eq 0 ] || tc qdisc del dev lo root 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Three servers of the same folder.
ports=()
for i in 1 2 3; do
  start_static_server "$content" "$work/server$i"
  pids+=("$server_pid")
  ports+=("$port")
done
[ "$server_name" = nginx ] || { echo "the mirrors benchmark needs nginx (Range answers)" >&2; exit 2; }
for p in "${ports[@]}"; do
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$p/manifest/manifest.json" && break; sleep 0.1; done
done

# Two content folders differing in their manifest alone: the server's own, and one listing the mirrors.
mirrored="$work/mirrored"
mkdir -p "$mirrored/manifest"
for entry in "$content"/*; do
  [ "$(basename "$entry")" = manifest ] || ln -s "$entry" "$mirrored/$(basename "$entry")"
done
python3 - "$content/manifest/manifest.json" "$mirrored/manifest/manifest.json" "${ports[1]}" "${ports[2]}" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
manifest["mirrors"] = [f"http://127.0.0.1:{p}" for p in sys.argv[3:]]
json.dump(manifest, open(sys.argv[2], "w"), indent=2)
PY
start_static_server "$mirrored" "$work/server-mirrored"
pids+=("$server_pid")
mirrored_port=$port
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$mirrored_port/manifest/manifest.json" && break; sleep 0.1; done

# Every answer from the four servers' ports goes through a class of its own at $rate; nothing else is classified.
tc qdisc add dev lo root handle 1: htb
shaped=1
minor=10
for p in "${ports[@]}" "$mirrored_port"; do
  tc class add dev lo parent 1: classid "1:$minor" htb rate "$rate" ceil "$rate" burst 256k cburst 256k
  tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip sport "$p" 0xffff flowid "1:$minor"
  minor=$((minor + 1))
done

bytes=$(stat -c %s "$(readlink -f "$content/client.zip")")
single_mb_s=$(curl -sf -o /dev/null -w '%{speed_download}' "http://127.0.0.1:${ports[0]}/client.zip")

declare -A times
best() { printf '%s' "${times[$1]}" | sort -g | head -n1; }
# run_job BASE LABEL [VAR=VALUE...]: one job, its environment given the assignments.
run_job() {
  rm -rf "$work/dir" "$work/tmp"; mkdir -p "$work/dir" "$work/tmp"
  local out secs kib base=$1 label=$2
  shift 2
  echo "install job, $label:" >&2
  out=$(env "$@" "$bench" "$base" "$work/dir" "$work/tmp") || { echo "the install job failed ($label)" >&2; exit 1; }
  read -r secs kib <<<"$out"
  times[$label]+="$secs"$'\n'
}
for _ in $(seq "$runs"); do
  run_job "http://127.0.0.1:${ports[0]}" single
  run_job "http://127.0.0.1:$mirrored_port" whole EH_BENCH_NO_PARTS=1
  run_job "http://127.0.0.1:$mirrored_port" mirrors
done
tc qdisc del dev lo root
shaped=0

single=$(best single)
mirrors=$(best mirrors)
whole=$(best whole)
echo "client archive: $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }') MiB; each server shaped to $rate;" \
  "curl from one: $(awk -v b="$single_mb_s" 'BEGIN { printf "%.1f", b / 1048576 }') MiB/s; best of $runs runs"
echo "install job, one server                 ${single}s"
echo "install job, two mirrors, one at a time  ${whole}s"
echo "install job, two mirrors, parts at once  ${mirrors}s"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "mirrors_vs_single=$(ratio "$mirrors" "$single") whole_vs_single=$(ratio "$whole" "$single")"
