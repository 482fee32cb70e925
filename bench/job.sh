#!/usr/bin/env bash
# Whole-job benchmark: one install job on an empty folder, from its start to done(true), against the
# streaming pipeline (curl | tee >(openssl) | bsdtar), curl + openssl + bsdtar and the common pipeline
# (curl, sha256sum, unzip), all fetching the ~1 GiB generated client archive from nginx (or Python's
# http.server) on 127.0.0.1. With --cut it also installs through a proxy that cuts the connection at a
# third and at two thirds of the archive, against the same proxy with no cuts; without it cut_vs_uncut is "-".
# Goals: the job takes at most 0.9 of the streaming pipeline's time and at most 0.75 of curl + openssl +
# bsdtar's, its peak RSS grows by less than 64 MiB, and a cut install takes at most 1.15 of an uncut one.
# With --mirrors it runs bench/job_mirrors.sh instead: one shaped server against a server and two mirrors.
# Missed goals are printed, not failed: this measures, it does not test.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${EH_BENCH_BUILD:-$root/build-bench}"
data="$build/bench-data"
content="$data/job-content"
work="$data/job-work"
runs="${EH_BENCH_RUNS:-3}"
cut=0
mirrors=0
for arg in "$@"; do
  case "$arg" in
    --cut) cut=1 ;;
    --mirrors) mirrors=1 ;;
    *) echo "usage: bench/run job [--cut | --mirrors]" >&2; exit 2 ;;
  esac
done

# The peer tools (curl, unzip, bsdtar, openssl, nginx) are in the project's package list.
source bench/lib/build.sh
bench_build eh_make_archive eh_bench_job
bench="$build/bin/eh_bench_job"

# The content folder: the generated archive with a client executable added, a small add-on pack,
# both realmlist templates and the manifest. Built once and kept beside the archive.
bench_archive "$data/delivery.zip"
if [ ! -f "$content/manifest/manifest.json" ] || [ "$data/delivery.zip" -nt "$content/manifest/manifest.json" ]; then
  echo "preparing $content ..."
  rm -rf "$content"
  mkdir -p "$content/manifest" "$content/addons" "$content/realmlist"
  cp "$data/delivery.zip" "$content/client.zip.part"
  python3 - "$content" <<'PY'
import hashlib, json, os, sys, zipfile
content = sys.argv[1]
client = os.path.join(content, "client.zip")
with zipfile.ZipFile(client + ".part", "a") as z:  # appends; the rest of the archive is not rewritten
    z.writestr("Wow.exe", "MZ benchmark client")
os.replace(client + ".part", client)
pack = os.path.join(content, "addons", "minimal.zip")
with zipfile.ZipFile(pack, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Interface/AddOns/Bench/Bench.toc", "## Title: Bench\n")
def entry(path, url):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return {"url": url, "sha256": h.hexdigest(), "size": os.path.getsize(path)}
for mode in ("lan", "tailscale"):
    with open(os.path.join(content, "realmlist", mode + ".wtf"), "w") as f:
        f.write("set realmlist 127.0.0.1\n")
manifest = {
    "client": entry(client, "/client.zip"),
    "updates": [],
    "addon_profiles": {"minimal": entry(pack, "/addons/minimal.zip"), "full": entry(pack, "/addons/minimal.zip")},
    "realmlist_templates": {"lan": "/realmlist/lan.wtf", "tailscale": "/realmlist/tailscale.wtf"},
}
with open(os.path.join(content, "manifest", "manifest.json"), "w") as f:
    json.dump(manifest, f, indent=2)
PY
fi
bytes=$(stat -c %s "$content/client.zip")
[ "$mirrors" -eq 0 ] || exec bash bench/job_mirrors.sh

# Serve it on a free loopback port; the server and the proxy go when the script ends, however it ends.
source bench/lib/static_server.sh
wait_for() { for _ in $(seq 100); do curl -sf -o /dev/null "$1/manifest/manifest.json" && return 0; sleep 0.1; done; return 1; }
rm -rf "$work"; mkdir -p "$work"
server_pid=""
proxy_pid=""
# Python's server ends on SIGTERM with status 143, which must not end the cleanup under set -e.
end_process() { [ -z "$1" ] || { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }; }
cleanup() {
  end_process "$proxy_pid"
  end_process "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT
start_static_server "$content" "$work"
wait_for "$base" || { echo "the server on $base did not start" >&2; exit 1; }
cat "$content/client.zip" >/dev/null # warm the page cache so every contender is served from memory
sha256=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["client"]["sha256"])' "$content/manifest/manifest.json")

# The proxy passes everything to the server and cuts /client.zip once at each offset (see cut_proxy.py).
start_proxy() {
  local proxy_port; proxy_port=$(free_port)
  python3 bench/cut_proxy.py "$proxy_port" "$port" /client.zip "$@" >"$work/proxy.log" &
  proxy_pid=$!
  proxy="http://127.0.0.1:$proxy_port"
  wait_for "$proxy" || { echo "the cutting proxy did not start" >&2; exit 1; }
}
stop_proxy() { end_process "$proxy_pid"; proxy_pid=""; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
fresh() { rm -rf "$work/dir" "$work/tmp" "$work/client.zip"; mkdir -p "$work/dir" "$work/tmp"; sync; }
files() { find "$work/dir" -type f | wc -l; }
declare -A times
best() { printf '%s' "${times[$1]}" | sort -g | head -n1; }

peak_kib=0
# One job on an empty folder against the server at $1; its own clock runs from its start to done.
run_job() {
  fresh
  local out secs kib
  echo "install job, $2:" >&2
  out=$("$bench" "$1" "$work/dir" "$work/tmp") || return 1
  read -r secs kib <<<"$out"
  times[$2]+="$secs"$'\n'
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
  [ -z "$(ls -A "$work/tmp")" ] || { echo "the job left files in its temporary folder" >&2; exit 1; }
}
timed() {
  fresh
  local t0 t1; t0=$(now); "$2" || { echo "$1 failed" >&2; exit 1; }; t1=$(now)
  times[$1]+="$(elapsed "$t0" "$t1")"$'\n'
}
zip="$work/client.zip"
# The digest leaves through fd 3, so the substitution also waits for openssl, not just for bsdtar.
stream_once() {
  stream_digest=$({ curl -sf "$base/client.zip" | tee >(openssl dgst -sha256 -r >&3) | bsdtar -xf - -C "$work/dir"; } 3>&1)
}
best_tools_once() { curl -sf -o "$zip" "$base/client.zip" && openssl dgst -sha256 "$zip" >/dev/null && bsdtar -xf "$zip" -C "$work/dir"; }
common_once() { curl -sf -o "$zip" "$base/client.zip" && sha256sum "$zip" >/dev/null && unzip -q -o "$zip" -d "$work/dir"; }

if [ "$cut" -eq 1 ]; then
  start_proxy
  direct_mb_s=$(curl -sf -o /dev/null -w '%{speed_download}' "$base/client.zip")
  proxied_mb_s=$(curl -sf -o /dev/null -w '%{speed_download}' "$proxy/client.zip")
  stop_proxy
fi

cut_failed=""
cut_notes=()
for _ in $(seq "$runs"); do
  run_job "$base" job || { echo "the install job failed" >&2; exit 1; }
  files_job=$(files)
  timed stream stream_once
  files_stream=$(files)
  [ "${stream_digest%% *}" = "$sha256" ] || { echo "the streaming pipeline's digest differs from the manifest's" >&2; exit 1; }
  timed best_tools best_tools_once
  files_bsdtar=$(files)
  timed common common_once
  if [ "$cut" -eq 1 ] && [ -z "$cut_failed" ]; then
    start_proxy
    run_job "$proxy" uncut || { echo "the install job failed through the proxy" >&2; exit 1; }
    stop_proxy
    start_proxy $((bytes / 3)) $((2 * bytes / 3))
    run_job "$proxy" cut || cut_failed=yes
    stop_proxy
    cut_notes+=("$(awk -v size="$bytes" '
      { for (i = 3; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
        n++; fetched += f["forwarded"]; cuts += f["cut"] == "yes"; if (f["start"] > 0) resumed++ }
      END { printf "%d requests, %d cut, %d resumed with Range, %.2f archives fetched", n, cuts, resumed, fetched / size }
    ' "$work/proxy.log")")
  fi
done
[ "$files_stream" -eq "$files_bsdtar" ] || { echo "file count differs: streaming $files_stream, bsdtar $files_bsdtar" >&2; exit 1; }
# The job also writes Config.wtf, realmlist.wtf and the add-on pack's file.
[ "$files_job" -eq $((files_bsdtar + 3)) ] || { echo "file count differs: job $files_job, bsdtar $files_bsdtar" >&2; exit 1; }

job=$(best job)
stream=$(best stream)
best_tools=$(best best_tools)
common=$(best common)
peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.0f", k / 1024 }')
echo "client archive: $(mib "$bytes") MiB, $files_bsdtar files, served by $server_name; best of $runs runs"
echo "install job (empty folder to done)      ${job}s  peak RSS +${peak_mib} MiB"
echo "curl | tee >(openssl) | bsdtar          ${stream}s"
echo "curl + openssl dgst + bsdtar            ${best_tools}s"
echo "curl + sha256sum + unzip                ${common}s"
cut_vs_uncut="-"
if [ "$cut" -eq 1 ]; then
  echo "proxy alone (curl to /dev/null)         $(mib "$direct_mb_s") MiB/s direct, $(mib "$proxied_mb_s") MiB/s through the proxy"
  [ "$server_name" = nginx ] || echo "$server_name ignores Range: each cut install starts the archive over"
  uncut=$(best uncut)
  echo "install job through the proxy, uncut    ${uncut}s"
  if [ -n "$cut_failed" ]; then
    echo "install job cut at 1/3 and 2/3          failed"
    cut_vs_uncut=failed
  else
    cut_time=$(best cut)
    echo "install job cut at 1/3 and 2/3          ${cut_time}s"
    cut_vs_uncut=$(ratio "$cut_time" "$uncut")
  fi
  printf '  cut run: %s\n' "${cut_notes[@]}"
fi
echo "job_vs_common=$(ratio "$job" "$common")"

job_vs_stream=$(ratio "$job" "$stream")
job_vs_best=$(ratio "$job" "$best_tools")
missed=()
awk -v r="$job_vs_stream" 'BEGIN { exit !(r > 0.9) }' && missed+=("job_vs_stream $job_vs_stream > 0.90")
awk -v r="$job_vs_best" 'BEGIN { exit !(r > 0.75) }' && missed+=("job_vs_best $job_vs_best > 0.75")
[ "$peak_mib" -lt 64 ] || missed+=("job_peak_rss_mib $peak_mib >= 64")
case "$cut_vs_uncut" in
  -) ;;
  failed) missed+=("the cut install failed") ;;
  *) awk -v r="$cut_vs_uncut" 'BEGIN { exit !(r > 1.15) }' && missed+=("cut_vs_uncut $cut_vs_uncut > 1.15") ;;
esac
if [ ${#missed[@]} -eq 0 ]; then
  echo "goals met"
else
  joined=$(printf '%s, ' "${missed[@]}")
  echo "goals missed: ${joined%, }"
fi
echo "job_vs_stream=$job_vs_stream job_vs_best=$job_vs_best cut_vs_uncut=$cut_vs_uncut job_peak_rss_mib=$peak_mib"
