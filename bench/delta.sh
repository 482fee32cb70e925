#!/usr/bin/env bash
# Release benchmark: a generated client of about 1 GiB (a 256 MiB data file of separately deflated blocks, other
# large data files, 3,000 small add-on files) is published, installed into a player's folder, then changed as an
# operator's next release is: three runs of blocks in the data file (about 1 MiB), 20 small files changed, 5 added
# and 2 deleted. `emberhollow-publish release` is timed, then one install job updates the player's folder from
# nginx on 127.0.0.1; nginx's log counts the bytes it sent for the update's archive, index and file list. References: the
# changed and added files' full members (what a whole-archive update costs), the floor (the patches plus the other
# changed and added members), and copying the changed and added files once. The player's folder must equal the
# release folder afterwards. With --whole the release is published as an ordinary update of the changed and added
# files instead (no patches, no deletions), the path that predates releases.
# Goals: bytes at most 1.5 x the floor + 64 KiB, the update at most 2 x the copy, peak RSS growth under 64 MiB plus
# the patch's reference window (its base and its output, which zstd's window spans), publishing at most 30 s. The
# copy is also given with a SHA-256 of what it wrote, the least a checked update does. Missed goals are printed, not failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${EH_BENCH_BUILD:-$root/build-bench}"
data="$build/bench-data/delta"
work="$data/work"
runs="${EH_BENCH_RUNS:-3}"
whole=0
for arg in "$@"; do
  case "$arg" in
    --whole) whole=1 ;;
    *) echo "usage: bench/run delta [--whole]" >&2; exit 2 ;;
  esac
done

source bench/lib/build.sh
bench_build eh_bench_delta_gen eh_bench_delta emberhollow-publish
gen="$build/bin/eh_bench_delta_gen"
bench="$build/bin/eh_bench_delta"
publish="$build/bin/emberhollow-publish"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
quiet() { local out; out=$("$@" 2>&1) || { printf '%s\n' "$out" >&2; echo "failed: $*" >&2; exit 1; }; }
# Sorted "sha256  name" lines of every file below $1.
hashes() { (cd "$1" && find . -type f -printf '%P\0' | sort -z | xargs -0 -r sha256sum); }

# The client, the release folder and the published content, made once; again when the generator changes.
client="$data/client"
release="$data/release"
changes="$data/release.list"
content_base="$data/content-base"
stamp=$(cat bench/delta_gen.cpp bench/delta_zip.py | sha256sum | cut -c1-16)
if [ "$(cat "$data/stamp" 2>/dev/null)" != "$stamp" ]; then
  df -h "$build" | tail -n1 | awk '{ print "generating the client (needs about 5 GiB, " $4 " free) ..." }'
  rm -rf "$data"
  mkdir -p "$data"
  t0=$(now)
  "$gen" client "$client"
  cp -r "$client" "$release"
  "$gen" release "$client" "$release" >"$changes"
  echo "  client and release folders in $(elapsed "$t0" "$(now)")s"
  echo "publishing the client into $content_base ..."
  python3 bench/delta_zip.py "$client" "$data/client.zip"
  python3 bench/delta_zip.py --pack "$data/pack.zip"
  quiet "$publish" init "$content_base"
  quiet "$publish" client "$content_base" "$data/client.zip"
  quiet "$publish" addons "$content_base" minimal "$data/pack.zip"
  quiet "$publish" addons "$content_base" full "$data/pack.zip"
  quiet "$publish" realmlist "$content_base" lan "set realmlist 127.0.0.1"
  quiet "$publish" realmlist "$content_base" tailscale "set realmlist 127.0.0.1"
  quiet "$publish" check "$content_base"
  rm -f "$data/client.zip" "$data/pack.zip"
  hashes "$release" >"$data/release.sha256"
  echo "$stamp" >"$data/stamp"
  echo "  done in $(elapsed "$t0" "$(now)")s"
fi
mapfile -t changed < <(sed -n 's/^changed //p' "$changes")
mapfile -t added < <(sed -n 's/^added //p' "$changes")
mapfile -t deleted < <(sed -n 's/^deleted //p' "$changes")

server_pid=""
end_process() { [ -z "$1" ] || { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }; }
cleanup() {
  end_process "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
content="$work/content"
player="$work/player"
mkdir -p "$content" "$work/tmp" "$work/home" "$work/scratch"
# The client archive is only read: linked, not copied. The manifest and the rest are copied, as publishing rewrites them.
for entry in "$content_base"/*; do
  case "$(basename "$entry")" in
    client) cp -al "$entry" "$content/" ;;
    *) cp -a "$entry" "$content/" ;;
  esac
done
echo "copying the client into the player's folder ..."
cp -a --reflink=auto "$client" "$player"

source bench/lib/static_server.sh
start_static_server "$content" "$work"
[ "$server_name" = nginx ] || { echo "the delta benchmark needs nginx: it serves ranges and logs the bytes it sent" >&2; exit 1; }
for _ in $(seq 100); do curl -sf -o /dev/null "$base/manifest/manifest.json" && break; sleep 0.1; done
curl -sf -o /dev/null "$base/manifest/manifest.json" || { echo "the server on $base did not start" >&2; exit 1; }

# One job before the release: it finds the client in place, installs the add-on pack and the realmlist and
# records the folder, so the timed job sees one pending update and nothing else.
run_job() { "$bench" "$base" "$player" "$work/tmp" "$work/home" 2>"$work/job.log" || { cat "$work/job.log" >&2; return 1; }; }
setup_out=$(run_job) || { echo "the setup job failed" >&2; exit 1; }
read -r _ setup_update _ <<<"$setup_out"
[ "$setup_update" = "-" ] || { echo "the setup job applied an update" >&2; exit 1; }
# What the job itself writes (realmlist, add-on pack) stays out of the comparison with the release folder.
(cd "$player" && find . -type f -printf '%P\n' | sort) >"$work/player-setup.list"
(cd "$client" && find . -type f -printf '%P\n' | sort) >"$work/client.list"
mapfile -t job_files < <(comm -23 "$work/player-setup.list" "$work/client.list")
echo "setup job: client found in place; it wrote ${job_files[*]}"
cp -a "$work/home" "$work/home-setup"
# The folder's own record of what it reached goes back with it.
mkdir -p "$work/player-own"
cp -a "$player"/.emberhollow-*.json "$work/player-own/" 2>/dev/null || true

echo "publishing the release ..."
t0=$(now)
if [ "$whole" -eq 1 ]; then
  (cd "$release" && python3 "$root/bench/delta_zip.py" --files "$work/r1.zip" "${changed[@]}" "${added[@]}")
  "$publish" update "$content" r1 "$work/r1.zip" >"$work/publish.log" 2>&1 || { cat "$work/publish.log" >&2; exit 1; }
else
  "$publish" release "$content" r1 "$release" >"$work/publish.log" 2>&1 || { cat "$work/publish.log" >&2; exit 1; }
fi
publish_s=$(elapsed "$t0" "$(now)")
sed 's/^/  /' "$work/publish.log"
quiet "$publish" check "$content"

# The references, from the update's index: the changed and added files' full members, and the floor.
index="$content/updates/r1.zip.index.json"
read -r full floor window patched < <(python3 - "$index" "$changes" <<'PY'
import json, sys
index = json.load(open(sys.argv[1]))
members = {m["name"]: m for m in index["members"]}
patches = {p["path"]: p for p in index.get("patches", [])}
names = [line.split(" ", 1)[1].rstrip("\n") for line in open(sys.argv[2]) if not line.startswith("deleted ")]
missing = [n for n in names if n not in members]
if missing:
    sys.exit("the update's archive lacks " + ", ".join(missing))
full = sum(members[n]["length"] for n in names)
floor = sum(members[patches[n]["member"]]["length"] if n in patches else members[n]["length"] for n in names)
# zstd's window for a patch spans its base and the output it refers back into: both are mapped, not copied.
window = max([p["base_size"] + members[p["path"]]["size"] for p in patches.values()], default=0)
print(full, floor, window, len(patches))
PY
)
[ "$window" -gt 0 ] || window=$(stat -c %s "$client/Data/patch-3.MPQ")

# Copying the changed and added files once, from a warm cache: what applying them cannot beat by much.
(cd "$release" && cat "${changed[@]}" "${added[@]}" >/dev/null)
declare -A times
best() { printf '%s' "${times[$1]}" | sort -g | head -n1; }
for _ in 1 2 3; do
  rm -rf "$work/scratch"; mkdir -p "$work/scratch"
  t0=$(now)
  (cd "$release" && cp --parents "${changed[@]}" "${added[@]}" "$work/scratch")
  t1=$(now)
  (cd "$work/scratch" && openssl dgst -sha256 "${changed[@]}" "${added[@]}" >/dev/null)
  t2=$(now)
  (cd "$work/scratch" && sync "${changed[@]}" "${added[@]}")
  times[copy]+="$(elapsed "$t0" "$t1")"$'\n'
  times[copy_checked]+="$(elapsed "$t0" "$t2")"$'\n'
  times[copy_sync]+="$(elapsed "$t0" "$(now)")"$'\n'
done
rm -rf "$work/scratch"

# Back to the state after the setup job: the changed and deleted files from the client, the added ones and
# anything else the last job left removed, the settings as the setup job wrote them.
restore() {
  local name
  for name in "${changed[@]}" "${deleted[@]}"; do cp "$client/$name" "$player/$name"; done
  (cd "$player" && find . -type f -printf '%P\n' | sort) | comm -23 - "$work/player-setup.list" |
    while IFS= read -r name; do rm -f "$player/$name"; done
  find "$player" -mindepth 1 -type d -empty -delete
  rm -rf "$work/home"; cp -a "$work/home-setup" "$work/home"
  cp -a "$work/player-own/." "$player/"
}

# After the update the player's folder holds the release, besides the job's own files (and, with --whole, the
# files an ordinary update cannot delete).
expected="$data/release.sha256"
if [ "$whole" -eq 1 ]; then
  expected="$work/expected.sha256"
  { cat "$data/release.sha256"; (cd "$client" && sha256sum "${deleted[@]}"); } | sort -k2 >"$expected"
fi
check_folder() {
  hashes "$player" | awk -v skip="$(printf '%s\n' "${job_files[@]}" Data/enUS/realmlist.wtf.bak)" '
    BEGIN { n = split(skip, names, "\n"); for (i = 1; i <= n; ++i) skipped[names[i]] = 1 }
    !(substr($0, 67) in skipped)' >"$work/player.sha256"
  diff <(sort -k2 "$work/player.sha256") <(sort -k2 "$expected") >"$work/check.diff" || {
    echo "FOLDER CHECK FAILED: the player's folder differs from the release folder after the update:" >&2
    head -n 20 "$work/check.diff" >&2
    exit 1
  }
}

peak_kib=0
anon_kib=0
sent_max=0
runs_by_update=""
for run in $(seq "$runs"); do
  [ "$run" -eq 1 ] || restore
  : >"$work/nginx/access.log"
  out=$(run_job) || { echo "the update job failed" >&2; exit 1; }
  read -r total update kib anon <<<"$out"
  echo "update job, run $run: ${total}s in all, ${update}s from its first update status"
  cp "$work/job.log" "$work/job-$run.log"
  [ "$update" != "-" ] || { echo "the update job applied no update" >&2; exit 1; }
  times[total]+="$total"$'\n'
  times[update]+="$update"$'\n'
  runs_by_update+="$update $run"$'\n'
  [ "$kib" -le "$peak_kib" ] || peak_kib=$kib
  [ "$anon" -le "$anon_kib" ] || anon_kib=$anon
  [ -z "$(ls -A "$work/tmp")" ] || { echo "the job left files in its temporary folder" >&2; exit 1; }
  sleep 0.2 # nginx logs an answer once it has sent it all
  read -r sent index_sent requests < <(awk '
    $(NF-1) ~ /^\/updates\/r1\.zip/ { n++; sent += $NF; if ($(NF-1) ~ /\.index\.json$/) index_sent += $NF }
    END { print sent + 0, index_sent + 0, n + 0 }' "$work/nginx/access.log")
  echo "  nginx sent $sent bytes for the update in $requests requests ($index_sent for the index)"
  [ "$sent" -le "$sent_max" ] || sent_max=$sent
  check_folder
done

best_run=$(printf '%s' "$runs_by_update" | sort -g | head -n1 | cut -d' ' -f2)
echo "the quickest update job (run $best_run), its log and its status times:"
sed 's/^/  /' "$work/job-$best_run.log"

copy=$(best copy)
copy_sync=$(best copy_sync)
copy_checked=$(best copy_checked)
total=$(best total)
update=$(best update)
peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.0f", k / 1024 }')
anon_mib=$(awk -v k="$anon_kib" 'BEGIN { printf "%.0f", k / 1024 }')
window_mib=$(awk -v b="$window" 'BEGIN { printf "%.0f", b / 1048576 }')
echo
echo "client: $(wc -l <"$work/client.list") files, $(du -sm "$client" | cut -f1) MiB; release: ${#changed[@]} changed, ${#added[@]} added, ${#deleted[@]} deleted; best of $runs update runs"
printf '%-48s %ss%s\n' "publish ($([ "$whole" -eq 1 ] && echo "zip + update" || echo release))" "$publish_s" ""
printf '%-48s %s bytes (%s MiB), %s patched\n' "full members of the changed and added files" "$full" "$(mib "$full")" "$patched"
printf '%-48s %s bytes (%s MiB)\n' "floor (patches + other changed/added members)" "$floor" "$(mib "$floor")"
printf '%-48s %s bytes (%s MiB), the most of any run\n' "sent by nginx for the update, index and list" "$sent_max" "$(mib "$sent_max")"
printf '%-48s %ss (then SHA-256 of the copies: %ss; fsync instead: %ss)\n' \
  "cp of the changed and added files, warm cache" "$copy" "$copy_checked" "$copy_sync"
printf '%-48s %ss\n' "update job, first update status to the next" "$update"
printf '%-48s %ss\n' "update job, whole" "$total"
printf '%-48s +%s MiB (anonymous +%s MiB); window %s MiB\n' "peak RSS (VmHWM)" "$peak_mib" "$anon_mib" "$window_mib"
[ "$patched" -eq 0 ] ||
  echo "  (VmHWM counts the pages of mapped files too: a patch maps its base and its output, $window_mib MiB together)"
echo "folder check: the player's folder equals the release folder"

bytes_vs_floor=$(awk -v a="$sent_max" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
bytes_vs_full=$(awk -v a="$sent_max" -v b="$full" 'BEGIN { printf "%.3f", a / b }')
apply_vs_copy=$(awk -v a="$update" -v b="$copy" 'BEGIN { printf "%.1f", a / b }')
apply_vs_checked=$(awk -v a="$update" -v b="$copy_checked" 'BEGIN { printf "%.1f", a / b }')
missed=()
awk -v s="$sent_max" -v f="$floor" 'BEGIN { exit !(s > 1.5 * f + 65536) }' &&
  missed+=("bytes $sent_max > 1.5 x floor + 64 KiB ($(awk -v f="$floor" 'BEGIN { printf "%.0f", 1.5 * f + 65536 }'))")
awk -v a="$update" -v c="$copy" 'BEGIN { exit !(a > 2 * c) }' && missed+=("apply_vs_copy $apply_vs_copy > 2")
[ "$peak_mib" -lt $((64 + window_mib)) ] || missed+=("peak_rss_mib $peak_mib >= 64 + $window_mib")
awk -v p="$publish_s" 'BEGIN { exit !(p > 30) }' && missed+=("publish_s $publish_s > 30")
if [ ${#missed[@]} -eq 0 ]; then
  echo "goals met"
else
  joined=$(printf '%s, ' "${missed[@]}")
  echo "goals missed: ${joined%, }"
fi
echo "delta_bytes_vs_floor=$bytes_vs_floor delta_bytes_vs_full=$bytes_vs_full apply_vs_copy=$apply_vs_copy apply_vs_checked_copy=$apply_vs_checked publish_s=$(awk -v p="$publish_s" 'BEGIN { printf "%.1f", p }') peak_rss_mib=$peak_mib"
