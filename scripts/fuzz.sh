#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz (clang: libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs one, or all, for SECONDS each against a copy of its seed corpus in tests/fuzz/corpus/NAME.
# Exits non-zero on any crash, leak, sanitizer report, broken property or file written outside its place;
# the input that shows it is kept in build-fuzz/fuzz-findings/NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS=(parse_iso_dt settings_text manifest zip_extract zip_stream decode_text signature_file target_list)
usage() {
    echo "usage: scripts/fuzz.sh NAME|all SECONDS    NAME: ${TARGETS[*]}" >&2
    exit 2
}
[ $# -eq 2 ] || usage
name=$1
seconds=$2
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
if [ "$name" = all ]; then
    selected=("${TARGETS[@]}")
elif [[ " ${TARGETS[*]} " == *" $name "* ]]; then
    selected=("$name")
else
    usage
fi

build=build-fuzz
jobs=${EMBERHOLLOW_JOBS:-$(nproc)}
# Assertions stay on (no NDEBUG): the JSON library and Qt check their preconditions.
CXX=clang++ cmake -S . -B "$build" -G Ninja -DEMBERHOLLOW_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build "$build" --parallel "$jobs" --target "${selected[@]/#/fuzz_}"

# In memory where there is such a folder: the extraction target creates and removes a folder tree every run.
scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/eh-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
symbolizer=$(command -v llvm-symbolizer || true)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0${symbolizer:+:external_symbolizer_path=$symbolizer}
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target's run; its verdict goes to $work/TARGET/verdict so several can run at once.
fuzz_one() {
    local target=$1 run=$work/$1
    mkdir -p "$run/corpus" "$run/home" "$run/tmp" "$run/findings"
    cp -R "tests/fuzz/corpus/$target/." "$run/corpus/"
    local options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
                   -artifact_prefix="$run/findings/")
    [ -f "tests/fuzz/$target.dict" ] && options+=(-dict="$PWD/tests/fuzz/$target.dict")
    # The target runs in its own folder with its own home and temporary folder, so nothing it does lands elsewhere.
    local exe=$PWD/$build/bin/fuzz_$target status=0
    (cd "$run" && HOME=$run/home TMPDIR=$run/tmp "$exe" "${options[@]}" corpus) \
        >"$run/log" 2>&1 || status=$?
    local executions rate
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/log" | tail -n 1)
    if [ $status -ne 0 ] || grep -qE '^(==[0-9]+==ERROR|SUMMARY: )' "$run/log"; then
        tail -n 60 "$run/log"
        mkdir -p "$build/fuzz-findings/$target"
        cp -R "$run/findings/." "$build/fuzz-findings/$target/"
        echo "fuzz $target: FAILED (exit $status) after ${executions:-?} executions; input kept in $build/fuzz-findings/$target/"
        echo failed >"$run/verdict"
    else
        echo "fuzz $target: ${executions:-?} executions in $seconds s (${rate:-?} exec/s), clean"
        echo clean >"$run/verdict"
    fi
}

# As many targets at once as there are cores.
for target in "${selected[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_one "$target" &
done
wait
failed=()
for target in "${selected[@]}"; do
    [ "$(cat "$work/$target/verdict" 2>/dev/null)" = clean ] || failed+=("$target")
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: failures in ${failed[*]}" >&2
    exit 1
fi
