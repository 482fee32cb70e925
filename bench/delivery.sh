#!/usr/bin/env bash
# Delivery benchmark: sha256_file against openssl, safe_extract_zip against unzip and bsdtar, and the
# extraction's peak memory, on a generated archive of about 1 GiB (kept in build-bench/, never in git).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${EH_BENCH_BUILD:-$root/build-bench}"
data="$build/bench-data"
archive="$data/delivery.zip"
runs="${EH_BENCH_RUNS:-3}"

# The peer tools (curl, unzip, bsdtar, openssl, nginx) are in the project's package list.
source bench/lib/build.sh
bench_build eh_make_archive eh_bench_delivery
bench="$build/bin/eh_bench_delivery"
bench_archive "$archive"
bytes=$(stat -c %s "$archive")
cat "$archive" >/dev/null # warm the page cache so every contender reads from memory

now() { date +%s.%N; }
best() { sort -g | head -n1; }
mb_s() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Hash: best of $runs for each.
ours_hash=$(for _ in $(seq "$runs"); do "$bench" hash "$archive" | cut -d' ' -f1; done | best)
openssl_hash=$(for _ in $(seq "$runs"); do
  t0=$(now); openssl dgst -sha256 "$archive" >/dev/null; t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
done | best)
[ "$("$bench" hash "$archive" | cut -d' ' -f2)" = "$(openssl dgst -sha256 -r "$archive" | cut -d' ' -f1)" ] ||
  { echo "digest differs from openssl" >&2; exit 1; }

# Extraction: each tool into an empty folder, best of $runs; the folder is removed between runs.
out="$data/extract"
time_extract() {
  local t=()
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"; sync
    local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now)
    t+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${t[@]}" | best
}
ours_extract_raw=()
peak_kib=0
for _ in $(seq "$runs"); do
  rm -rf "$out"; mkdir -p "$out"; sync
  read -r secs kib < <("$bench" extract "$archive" "$out")
  ours_extract_raw+=("$secs")
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
done
ours_extract=$(printf '%s\n' "${ours_extract_raw[@]}" | best)
files_ours=$(find "$out" -type f | wc -l)
unzip_extract=$(time_extract unzip -q -o "$archive" -d "$out")
bsdtar_extract=$(time_extract bsdtar -xf "$archive" -C "$out")
files_bsdtar=$(find "$out" -type f | wc -l)
[ "$files_ours" = "$files_bsdtar" ] || { echo "file count differs: $files_ours vs $files_bsdtar" >&2; exit 1; }
rm -rf "$out"

peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.0f", k / 1024 }')
echo "archive: $archive ($(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }') MiB, $files_ours files), best of $runs runs"
echo "sha256_file          ${ours_hash}s  $(mb_s "$ours_hash") MB/s"
echo "openssl dgst -sha256 ${openssl_hash}s  $(mb_s "$openssl_hash") MB/s"
echo "safe_extract_zip     ${ours_extract}s  $(mb_s "$ours_extract") MB/s of archive, peak RSS +${peak_mib} MiB"
echo "bsdtar -xf           ${bsdtar_extract}s  $(mb_s "$bsdtar_extract") MB/s of archive"
echo "unzip -q -o          ${unzip_extract}s  $(mb_s "$unzip_extract") MB/s of archive"
echo "hash_vs_openssl=$(ratio "$openssl_hash" "$ours_hash") extract_vs_bsdtar=$(ratio "$bsdtar_extract" "$ours_extract") extract_vs_unzip=$(ratio "$unzip_extract" "$ours_extract") extract_peak_rss_mib=$peak_mib"
