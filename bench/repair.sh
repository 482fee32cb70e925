#!/usr/bin/env bash
# Verify-and-repair benchmark on the ~1 GiB generated client, unpacked by bsdtar into a work folder and then
# damaged: a 120 MiB file and two small ones changed, one small one deleted. Checking everything (the plan
# from the archive's index and the two-thread file check) is timed against sha256sum -c over the same files
# (its list made from the index beforehand), best of N on a warm cache; then the damaged members are fetched
# by Range requests from nginx (or Python's http.server) on 127.0.0.1 and the bytes the server sent are
# counted against the damaged members' compressed sizes. The folder must check whole afterwards.
# Goals: checking takes at most 0.6 of sha256sum -c's time; the repair downloads at most 1.05 of the damaged
# members' compressed sizes. Missed goals are printed, not failed: this measures, it does not test.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${EH_BENCH_BUILD:-$root/build-bench}"
data="$build/bench-data"
archive="$data/delivery.zip"
index="$data/delivery.zip.index.json"
work="$data/repair-work"
install="$work/install"
runs="${EH_BENCH_RUNS:-3}"
[ $# -eq 0 ] || { echo "usage: bench/run repair" >&2; exit 2; }

# The peer tools (curl, bsdtar, sha256sum, nginx) are in the project's package list.
source bench/lib/build.sh
bench_build eh_make_archive eh_bench_repair
bench="$build/bin/eh_bench_repair"
bench_archive "$archive"
if [ ! -f "$index" ] || [ "$archive" -nt "$index" ]; then
  echo "indexing $archive ..."
  "$bench" index "$archive" "$index"
fi

server_pid=""
# Python's server ends on SIGTERM with status 143, which must not end the cleanup under set -e.
end_process() { [ -z "$1" ] || { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }; }
cleanup() {
  end_process "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$install" "$work/tmp"

echo "unpacking $archive with bsdtar ..."
bsdtar -xf "$archive" -C "$install"
# sha256sum's list of every file the archive names, from the index: the same files the check looks at.
python3 - "$index" "$work/sums.txt" <<'PY'
import json, sys
members = json.load(open(sys.argv[1]))["members"]
with open(sys.argv[2], "w") as out:
    for m in members:
        if not m["name"].endswith("/"):
            out.write(f'{m["sha256"]}  {m["name"]}\n')
PY
files=$(wc -l <"$work/sums.txt")
(cd "$install" && sha256sum -c --quiet "$work/sums.txt") || { echo "bsdtar's install differs from the index" >&2; exit 1; }

check() { "$bench" check "$index" "$install" 2>"$work/check.log" || { cat "$work/check.log" >&2; return 1; }; }
check_out=$(check)
read -r _ checked damaged _ <<<"$check_out"
[ "$checked" -eq "$files" ] || { echo "the check looked at $checked files, the archive names $files" >&2; exit 1; }
[ "$damaged" -eq 0 ] || { echo "the fresh install checks as $damaged damaged files" >&2; exit 1; }

# The damage: the large file changed in its middle (same size), a small one grown, a small one changed
# in place (same size), a small one gone. They lie far apart in the archive, so no request merges them.
large="Data/patch.MPQ"
grown="Interface/AddOns/Pack10/file10.lua"
changed="Interface/AddOns/Pack0/file2000.lua"
deleted="Interface/AddOns/Pack0/file3600.lua"
printf 'damaged by the repair benchmark' | dd of="$install/$large" bs=1 seek=$((60 * 1048576)) conv=notrunc status=none
printf '\n-- edited\n' >>"$install/$grown"
python3 - "$install/$changed" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    first = f.read(1)
    f.seek(0)
    f.write(bytes([first[0] ^ 0xFF]))
PY
rm "$install/$deleted"
expected_damage=$(printf '%s\n' "$large" "$changed" "$grown" "$deleted" | sort)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
declare -A times
best() { printf '%s' "${times[$1]}" | sort -g | head -n1; }
timed() {
  local t0 t1; t0=$(now); "$2"; t1=$(now)
  times[$1]+="$(elapsed "$t0" "$t1")"$'\n'
}
check_once() { check_out=$(check); }
# sha256sum -c fails on the damaged files, as it should; only its time counts here.
sha256sum_once() { (cd "$install" && sha256sum -c --quiet "$work/sums.txt" >/dev/null 2>&1) || true; }

find "$install" -type f -exec cat {} + >/dev/null # warm the page cache: both read from memory
for _ in $(seq "$runs"); do
  timed check check_once
  timed sha256sum sha256sum_once
done
read -r _ _ damaged damaged_compressed <<<"$check_out"
found=$(sed -n 's/^  damaged: //p' "$work/check.log" | sort)
[ "$found" = "$expected_damage" ] || { printf 'the check found other damage:\n%s\n' "$found" >&2; exit 1; }

# Serve the archive on a free loopback port; nginx logs the bytes of each answer.
source bench/lib/static_server.sh
start_static_server "$data" "$work"
for _ in $(seq 100); do curl -sf -o /dev/null "$base/delivery.zip.index.json" && break; sleep 0.1; done
curl -sf -o /dev/null "$base/delivery.zip.index.json" || { echo "the server on $base did not start" >&2; exit 1; }
[ ! -f "$work/nginx/access.log" ] || : >"$work/nginx/access.log"

t0=$(now)
repair_out=$("$bench" repair "$index" "$install" "$base/delivery.zip" "$work/tmp" 2>"$work/repair.log") ||
  { cat "$work/repair.log" >&2; echo "the repair failed" >&2; exit 1; }
repair_seconds=$(elapsed "$t0" "$(now)")
read -r _ _ reported_bytes replaced <<<"$repair_out"
requests="-"
sent=$reported_bytes
if [ "$server_name" = nginx ]; then
  end_process "$server_pid"; server_pid="" # flushes the access log
  requests=$(wc -l <"$work/nginx/access.log")
  sent=$(awk '{ total += $2 } END { print total + 0 }' "$work/nginx/access.log")
fi

check_out=$(check)
read -r _ _ damaged_after _ <<<"$check_out"
[ "$damaged_after" -eq 0 ] || { echo "after the repair $damaged_after files still check as damaged" >&2; exit 1; }
(cd "$install" && sha256sum -c --quiet "$work/sums.txt") || { echo "sha256sum -c fails after the repair" >&2; exit 1; }
[ -z "$(ls -A "$work/tmp")" ] || { echo "the repair left files in its temporary folder" >&2; exit 1; }

check_time=$(best check)
sha_time=$(best sha256sum)
check_vs_sha256sum=$(ratio "$check_time" "$sha_time")
repair_bytes_ratio=$(ratio "$sent" "$damaged_compressed")
echo "client: $(mib "$(stat -c %s "$archive")") MiB archive, $files files unpacked by bsdtar; best of $runs runs, warm cache"
echo "damaged: $damaged files ($large changed, 2 small changed, 1 deleted), members $(mib "$damaged_compressed") MiB compressed"
printf '%-44s %ss\n' "check everything (index, plan, 2 threads)" "$check_time"
printf '%-44s %ss\n' "sha256sum -c over the same files" "$sha_time"
printf '%-44s %ss, %s files replaced, %s requests\n' "repair from $server_name on 127.0.0.1" "$repair_seconds" "$replaced" "$requests"
echo "  bytes sent by the server $sent, counted by the fetch $reported_bytes, damaged members $damaged_compressed"
echo "after the repair: 0 damaged, sha256sum -c passes"

missed=()
awk -v r="$check_vs_sha256sum" 'BEGIN { exit !(r > 0.6) }' && missed+=("check_vs_sha256sum $check_vs_sha256sum > 0.60")
awk -v r="$repair_bytes_ratio" 'BEGIN { exit !(r > 1.05) }' && missed+=("repair_bytes_ratio $repair_bytes_ratio > 1.05")
if [ ${#missed[@]} -eq 0 ]; then
  echo "goals met"
else
  joined=$(printf '%s, ' "${missed[@]}")
  echo "goals missed: ${joined%, }"
fi
echo "check_vs_sha256sum=$check_vs_sha256sum repair_bytes_ratio=$repair_bytes_ratio"
