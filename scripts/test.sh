#!/usr/bin/env bash
# Installs what is needed, builds and runs every test.
#   --ci    also checks the formatting and compiles every source for Windows (syntax and types), and the Windows
#           packaging tests may not skip (EMBERHOLLOW_REQUIRE_WINE=1); warnings are
#           errors; the Debian packages are built and checked; the tests run a second time in a build with
#           AddressSanitizer and UndefinedBehaviorSanitizer, the threaded suites run under ThreadSanitizer, and
#           each fuzz target runs for FUZZ_SECONDS (default 20).
#   --tsan  only the ThreadSanitizer run: the settings store, the jobs and the window's job control.
set -euo pipefail
cd "$(dirname "$0")/.."

ci=0
tsan_only=0
case "${1:-}" in
    "") ;;
    --ci) ci=1 ;;
    --tsan) tsan_only=1 ;;
    *)
        echo "usage: scripts/test.sh [--ci|--tsan]" >&2
        exit 2
        ;;
esac

scripts/install-deps.sh

jobs=$(nproc)
ctest_extra=()
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DEMBERHOLLOW_WERROR=$ci "$@"
  cmake --build "$dir" --parallel "$jobs"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" --timeout 300 "${ctest_extra[@]}")
}

# The suites whose code runs on more than one thread. Debian's Qt is not built with ThreadSanitizer, so
# scripts/tsan.supp names the Qt internals whose synchronisation it cannot see; any other report fails the run.
run_tsan() {
  local suites=(test_state test_jobs test_app)
  cmake -S . -B build-tsan -G Ninja -DEMBERHOLLOW_WERROR=$ci -DEMBERHOLLOW_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-tsan --parallel "$jobs" --target "${suites[@]}"
  # ignore_interceptors_accesses: the copies memmove and its kin make are not checked (QtCore grows and compacts a
  # thread's posted events with them under a mutex of its own that the sanitizer cannot see); every access our code
  # makes itself, and every lock, still is.
  local tsan_options="suppressions=$PWD/scripts/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1"
  tsan_options+=":ignore_interceptors_accesses=1"
  # KilledSave checks processes, not threads, and runs in the other builds: it kills forked writers within
  # milliseconds of their start, sooner than a save completes under ThreadSanitizer.
  # WindowKeyboardTest runs no thread of ours; it paints the whole window, which has Qt scale the art on its
  # pool threads and hand the pieces back through futex waits ThreadSanitizer cannot see.
  # Chaos runs forty install jobs against a faulty server: the install job's threads are checked by the other job
  # tests, and its waits on time-outs would take minutes under the sanitizer.
  # LauncherStub kills processes too: a launcher and its stub, thirty times over an update each build makes slower.
  # MemberFetchTest.AKilledFetch forks a fetch that a loopback server thread of the test feeds.
  # PauseControl builds whole windows while a job runs: ThreadSanitizer reports the window's art prefetch and the
  # throttle's waits with the main thread's side of their mutex unseen, as in WindowKeyboardTest; the throttle's
  # threads are checked by test_net's throttled transfers in the other builds.
  local filter=-KilledSave.*:WindowKeyboardTest.*:Chaos.*:LauncherStub.*:MemberFetchTest.AKilledFetch*:PauseControl.*
  local suite
  for suite in "${suites[@]}"; do
    echo "ThreadSanitizer: $suite"
    (cd build-tsan && QT_QPA_PLATFORM=offscreen TSAN_OPTIONS=$tsan_options timeout 1200 "bin/$suite" --gtest_filter="$filter")
  done
}

if [ $tsan_only -eq 1 ]; then
  run_tsan
  exit 0
fi

if [ $ci -eq 1 ]; then
  # The tests that run Windows code (MinGW, makensis, osslsigncode, Wine) fail here instead of skipping.
  export EMBERHOLLOW_REQUIRE_WINE=1
  scripts/check-format.sh
  scripts/windows-syntax-check.sh
fi
run_suite build
if [ $ci -eq 1 ]; then
  scripts/package-smoke.sh build
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The windows-labelled tests and WineSetup run scripts and Windows programs, none of the C++ the sanitizers check.
  ctest_extra=(-LE windows -E '^WineSetup[.]')
  run_suite build-asan -DEMBERHOLLOW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  run_tsan
  scripts/fuzz.sh all "${FUZZ_SECONDS:-20}"
fi
