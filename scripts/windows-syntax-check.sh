#!/usr/bin/env bash
# Compiles every source file for Windows with the MinGW-w64 cross compiler, syntax and types only, so the
# Windows branches are checked on Linux. Prints the errors of each failing file; exits 1 if any fails.
#   scripts/windows-syntax-check.sh [FILE...]    default: the production sources and the tests
# scripts/install-deps.sh installs the cross compiler; this script installs nothing.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/.."

cxx=${WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
    echo "$cxx not found; scripts/install-deps.sh installs it" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache=${WINDOWS_CHECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/emberhollow-windows-check}
mkdir -p "$cache"

# The libraries' header folders alone, never the whole of /usr/include: a POSIX header that Windows lacks
# (sys/socket.h, poll.h, sys/wait.h) must not be found in glibc's.
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
# They live in the cache folder, whose name is part of what the cache keys hash.
libs=$cache/include
rm -rf "$libs"
mkdir -p "$libs/libs" "$libs/libs-arch"
for name in nlohmann curl openssl zip.h zipconf.h zlib.h zconf.h zstd.h zstd_errors.h gtest gmock httplib.h; do
    if [ -e "/usr/include/$name" ]; then ln -s "/usr/include/$name" "$libs/libs/$name"; fi
    if [ -e "/usr/include/$multiarch/$name" ]; then ln -s "/usr/include/$multiarch/$name" "$libs/libs-arch/$name"; fi
done

# Qt's headers as system headers, as CMake passes them, so warnings in them don't count as ours; its Linux
# mkspec is left out. qsystemdetection.h sees _WIN32, so the Q_OS_WIN branches compile.
qt_flags=()
for flag in $(pkg-config --cflags Qt6Widgets Qt6Network Qt6Test); do
    case "$flag" in
        -I*/mkspecs/*) ;;
        -I*) qt_flags+=(-isystem "${flag#-I}") ;;
        *) qt_flags+=("$flag") ;;
    esac
done

own_dirs=(state delivery/net delivery/archive delivery/content delivery/jobs widgets setup app tools/publish
          tests/support tests/state tests/delivery/support tests/delivery/jobs tests/delivery/archive tests/widgets
          tests/setup tests/app tests/tools)
flags=(-fsyntax-only -std=c++20 -Wall -Wextra -Wpedantic -Werror -H
       # What Qt's CMake package defines for every Windows target, and NOMINMAX as our MSVC build does.
       -DUNICODE -D_UNICODE -DWIN32 -DWIN64 -DNOMINMAX
       # MinGW's headers then mark what MSVC deprecates with C4996 (strerror, _wfopen, getenv, sscanf, strdup...),
       # which stops our MSVC build (/W4 /WX). They mark memcpy and memmove too, which MSVC does not: so
       # deprecations stay warnings here, and check_one fails a file on every one but those two.
       -D__MINGW_MSVC_COMPAT_WARNINGS -Wno-error=deprecated-declarations
       '-DEMBERHOLLOW_LAN_URL="http://127.0.0.1:8088"' '-DEMBERHOLLOW_TAILSCALE_URL="http://localhost:8089"'
       '-DEMBERHOLLOW_EXE="emberhollow.exe"' '-DSETTINGS_WRITER_CHILD="settings_writer_child.exe"'
       '-DEMBERHOLLOW_MANIFEST_KEY=""' '-DEMBERHOLLOW_VERSION="0.0.0"' '-DEMBERHOLLOW_TEST_VERSION="0.0.0"'
       '-DSTANDIN_VERSION="0.0.0"' '-DLAUNCHER_STUB="emberhollow-stub.exe"'
       '-DLAUNCHER_STANDIN_1_0_0="launcher_standin_1_0_0.exe"' '-DLAUNCHER_STANDIN_1_1_0="launcher_standin_1_1_0.exe"'
       "${qt_flags[@]}")
for dir in "${own_dirs[@]}"; do
    flags+=("-I$dir")
done
flags+=(-idirafter "$libs/libs" -idirafter "$libs/libs-arch")
# A response file keeps each compiler call short; every character that gcc's reader treats specially is escaped.
for flag in "${flags[@]}"; do
    printf '%s\n' "$flag" | sed 's/[^A-Za-z0-9_./=+-]/\\&/g'
done >"$work/flags"
# The cache keys also hash this script (its flags and its judgement of the output) and the compiler's version,
# so a file that passed under other rules or another compiler is checked again.
{
    cat "$self"
    "$cxx" --version
} >"$work/key-extra"

if [ $# -gt 0 ]; then
    printf '%s\n' "$@" >"$work/files"
else
    # tests/fuzz builds with clang's libFuzzer only.
    find state delivery widgets setup app tools/publish tools/artgen tests -name '*.cpp' -not -path 'tests/fuzz/*' |
        sort >"$work/files"
fi

# Compiles one file into $work/out/NAME.log; a failing file leaves $work/out/NAME.failed. MinGW has some
# POSIX headers that MSVC lacks, so the include trace (-H) is searched for one included from our own files.
# A file whose preprocessed text (its includes' contents, the flags' effect) passed before with the same flags,
# script and compiler passes again: the key is the hash of those, which takes a tenth of a full check to make.
check_one() {
    local file=$1 name
    name=$(printf '%s' "$file" | tr '/' '_')
    local log=$work/out/$name.log
    local status=0 key=""
    if key=$("$cxx" "@$work/flags" -E "$file" 2>/dev/null | cat - "$work/flags" "$work/key-extra" | sha256sum) &&
        key=${key%% *} && [ -e "$cache/$key" ]; then
        return 0
    fi
    "$cxx" "@$work/flags" "$file" >"$work/out/$name.trace" 2>&1 || status=$?
    # Our files are the ones named relative to the source tree.
    awk -v source="$file" '
        /^Multiple include guards may be useful for:/ { guards = 1 }
        guards { next }
        # A deprecated call fails the file, as C4996 or -Werror would; memcpy and memmove only MinGW marks.
        /\[-Wdeprecated-declarations\]/ {
            if ($0 ~ /may be unsafe/ && $0 ~ /[^A-Za-z0-9_](memcpy|memmove)\(/)
                next
            print
            print "    (MSVC reports this as C4996, which stops the build with warnings as errors)"
            bad = 1
            next
        }
        /^\.+ / {
            depth = index($0, " ") - 1
            path = substr($0, depth + 2)
            stack[depth] = path
            parent = depth == 1 ? source : stack[depth - 1]
            if (parent !~ /^\// && path ~ /^\// &&
                path ~ /\/(unistd|dirent|strings|pthread|libgen|getopt|sched|semaphore|sys\/time|sys\/param|sys\/file)\.h$/) {
                sub(".*/include/", "", path)
                print parent ": includes <" path ">, which MSVC does not have"
                bad = 1
            }
            next
        }
        { print }
        END { exit bad }
    ' "$work/out/$name.trace" >"$log" || status=1
    if [ "$status" -ne 0 ]; then
        : >"$work/out/$name.failed"
    elif [ -n "$key" ]; then
        : >"$cache/$key"
    fi
}
export -f check_one
export cxx work cache

mkdir -p "$work/out"
count=$(wc -l <"$work/files")
echo "Checking $count files for Windows with $cxx..."
xargs -P "$(nproc)" -I{} bash -c 'check_one "$1"' _ {} <"$work/files"

failed=0
while read -r file; do
    name=$(printf '%s' "$file" | tr '/' '_')
    if [ -e "$work/out/$name.failed" ]; then
        failed=$((failed + 1))
        echo "=== $file"
        cat "$work/out/$name.log"
    fi
done <"$work/files"

if [ "$failed" -ne 0 ]; then
    echo "$failed of $count files fail to compile for Windows" >&2
    exit 1
fi
echo "All $count files compile for Windows."
