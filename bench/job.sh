#!/usr/bin/env bash
# Whole-job benchmark: one install job on an empty folder, from its start to done(true), against the
# common pipeline (curl, sha256sum, unzip) and the best of the standard tools (curl, openssl, bsdtar),
# all fetching the ~1 GiB generated client archive from nginx (or Python's http.server) on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${EH_BENCH_BUILD:-$root/build-bench}"
data="$build/bench-data"
content="$data/job-content"
work="$data/job-work"
runs="${EH_BENCH_RUNS:-3}"

# The peer tools (curl, unzip, bsdtar, openssl, nginx) are in the project's package list.
scripts/install-deps.sh

cmake -S "$root" -B "$build" -G Ninja -DEMBERHOLLOW_BENCH=ON -DEMBERHOLLOW_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target eh_make_archive eh_bench_job >/dev/null
bench="$build/bin/eh_bench_job"

# The content folder: the generated archive with a client executable added, a small add-on pack,
# both realmlist templates and the manifest. Built once and kept beside the archive.
if [ ! -f "$data/delivery.zip" ]; then
  echo "generating $data/delivery.zip ..."
  EH_BENCH_BUILD="$build" bench/make_archive "$data/delivery.zip"
fi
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

# Serve it on a free loopback port; the server goes when the script ends, however it ends.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
rm -rf "$work"; mkdir -p "$work"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if command -v nginx >/dev/null; then
  server_name=nginx
  mkdir -p "$work/nginx"
  user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/zip zip; application/json json; text/plain wtf; }
  server { listen 127.0.0.1:$port; root $content; }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  server_pid=$!
else
  server_name="python3 -m http.server"
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$content" >/dev/null 2>&1 &
  server_pid=$!
fi
base="http://127.0.0.1:$port"
for _ in $(seq 100); do curl -sf -o /dev/null "$base/manifest/manifest.json" && break; sleep 0.1; done
cat "$content/client.zip" >/dev/null # warm the page cache so every contender is served from memory

now() { date +%s.%N; }
best() { sort -g | head -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
fresh() { rm -rf "$work/dir" "$work/tmp" "$work/client.zip"; mkdir -p "$work/dir" "$work/tmp"; sync; }

job_times=()
peak_kib=0
for _ in $(seq "$runs"); do
  fresh
  read -r secs kib < <("$bench" "$base" "$work/dir" "$work/tmp")
  job_times+=("$secs")
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
  [ -z "$(ls -A "$work/tmp")" ] || { echo "the job left files in its temporary folder" >&2; exit 1; }
done
job=$(printf '%s\n' "${job_times[@]}" | best)
files_job=$(find "$work/dir" -type f | wc -l)

time_pipeline() {
  local t=()
  for _ in $(seq "$runs"); do
    fresh
    local t0 t1; t0=$(now); bash -c "$1" >/dev/null; t1=$(now)
    t+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${t[@]}" | best
}
zip="$work/client.zip"
common=$(time_pipeline "curl -sf -o '$zip' '$base/client.zip' && sha256sum '$zip' && unzip -q -o '$zip' -d '$work/dir'")
best_tools=$(time_pipeline "curl -sf -o '$zip' '$base/client.zip' && openssl dgst -sha256 '$zip' && bsdtar -xf '$zip' -C '$work/dir'")
files_bsdtar=$(find "$work/dir" -type f | wc -l)
# The job also writes Config.wtf, realmlist.wtf and the add-on pack's file.
[ "$files_job" -eq $((files_bsdtar + 3)) ] || { echo "file count differs: job $files_job, bsdtar $files_bsdtar" >&2; exit 1; }

peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.0f", k / 1024 }')
echo "client archive: $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }') MiB, $files_bsdtar files, served by $server_name; best of $runs runs"
echo "install job (empty folder to done)      ${job}s  peak RSS +${peak_mib} MiB"
echo "curl + openssl dgst + bsdtar            ${best_tools}s"
echo "curl + sha256sum + unzip                ${common}s"
echo "job_vs_common=$(ratio "$job" "$common") job_vs_best=$(ratio "$job" "$best_tools") job_peak_rss_mib=$peak_mib"
