#!/usr/bin/env bash
# Builds the Debian packages and the tar.gz from an existing build folder and checks them: what they hold, what
# lintian says, that the launcher unpacked from its package finds its images and shows its window, and that the
# tar.gz's stub starts its launcher, which marks itself healthy. Also checks the writer of the Windows package's
# file list. Exits non-zero on the first failure.
# Usage: scripts/package-smoke.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(realpath "$1")
cd "$(dirname "$0")/.."
[ -f "$build/CPackConfig.cmake" ] || { echo "$build is not a configured build folder" >&2; exit 2; }
for tool in cpack dpkg-deb dpkg-shlibdeps lintian xvfb-run xdotool import identify; do
  command -v "$tool" >/dev/null || { echo "package-smoke needs $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package-smoke: FAIL: $*" >&2; exit 1; }
step() { echo "package-smoke: $*"; }

step "file list of the Windows layout"
list_dir="$scratch/list"
mkdir -p "$list_dir/assets" "$list_dir/plugins/platforms"
touch "$list_dir/emberhollow.exe" "$list_dir/assets/play.png" "$list_dir/plugins/platforms/qwindows.dll" \
  "$list_dir/Qt6Core.dll" "$list_dir/Überall @x@ \${y}.dll"
cmake -DEMBERHOLLOW_FILES_DIR="$list_dir" -DEMBERHOLLOW_FILES_NEWLINE=CRLF -P packaging/list-installed-files.cmake >/dev/null
printf '%s\r\n' "Qt6Core.dll" "assets/play.png" "emberhollow-files.txt" "emberhollow.exe" \
  "plugins/platforms/qwindows.dll" "Überall @x@ \${y}.dll" >"$scratch/expected-list"
cmp "$scratch/expected-list" "$list_dir/emberhollow-files.txt" || fail "emberhollow-files.txt differs from the files"
touch "$list_dir/a;b.dll"
if cmake -DEMBERHOLLOW_FILES_DIR="$list_dir" -P packaging/list-installed-files.cmake >/dev/null 2>&1; then
  fail "a name with ';' was listed instead of refused"
fi

# Starts PROGRAM with HOME on a virtual display in a session of its own (a stub and the launcher it starts alike),
# waits for the Emberhollow window, saves it to SHOT and stops them all.
show_window() {
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    export HOME="$1" XDG_RUNTIME_DIR="$1" XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local/share" \
      XDG_CACHE_HOME="$1/.cache"
    setsid "$2" >"$1/launcher.log" 2>&1 &
    pid=$!
    win=""
    for _ in $(seq 100); do
      win=$(xdotool search --name "^Emberhollow$" 2>/dev/null | head -n1) && [ -n "$win" ] && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.2
    done
    [ -n "$win" ] || { echo "no Emberhollow window" >&2; cat "$1/launcher.log" >&2; exit 1; }
    sleep 1.5
    kill -0 $pid 2>/dev/null || { echo "the launcher quit" >&2; cat "$1/launcher.log" >&2; exit 1; }
    import -window "$win" "$3"
    kill -- -$pid
    wait $pid || true
  ' _ "$@"
}

step "building the packages"
cmake --build "$build" --parallel 2 --target emberhollow emberhollow-publish emberhollow-stub >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log" >&2; fail "building the programs failed"; }
out="$scratch/out"
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
launcher_deb=$(find "$out" -maxdepth 1 -name 'emberhollow_*.deb')
publish_deb=$(find "$out" -maxdepth 1 -name 'emberhollow-publish_*.deb')
[ -f "$launcher_deb" ] && [ -f "$publish_deb" ] || { ls "$out" >&2; fail "expected emberhollow and emberhollow-publish packages"; }

step "package contents"
dpkg-deb -c "$launcher_deb" | awk '{print substr($6, 2)}' >"$scratch/launcher-files"
dpkg-deb -c "$publish_deb" | awk '{print substr($6, 2)}' >"$scratch/publish-files"
expect=(/usr/games/emberhollow /usr/share/applications/emberhollow.desktop /usr/share/doc/emberhollow/copyright)
for image in assets/*.png; do expect+=("/usr/share/emberhollow/assets/${image#assets/}"); done
[ -f assets/icon/emberhollow.png ] && expect+=(/usr/share/icons/hicolor/256x256/apps/emberhollow.png)
for f in "${expect[@]}"; do grep -qxF "$f" "$scratch/launcher-files" || fail "emberhollow lacks $f"; done
for f in /usr/bin/emberhollow-publish /usr/share/doc/emberhollow-publish/copyright; do
  grep -qxF "$f" "$scratch/publish-files" || fail "emberhollow-publish lacks $f"
done
if grep -q 'emberhollow-publish$\|emberhollow-files.txt$' "$scratch/launcher-files"; then
  fail "the launcher's package holds the operator's tool or a Windows file list"
fi
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$launcher_deb" Section)" = games ] || fail "emberhollow is not in section games"
for dep in libqt6widgets6 libcurl libzip qt6-qpa-plugins; do
  field "$launcher_deb" Depends | grep -q "\b$dep" || fail "emberhollow does not depend on $dep"
done
field "$publish_deb" Depends | grep -q '\blibqt6core6' || fail "emberhollow-publish does not depend on libqt6core6"

step "lintian"
lintian --fail-on error "$launcher_deb" "$publish_deb" | tee "$scratch/lintian.log" ||
  fail "lintian reports errors"

root="$scratch/root"
dpkg -x "$launcher_deb" "$root"
if command -v desktop-file-validate >/dev/null; then
  step "desktop-file-validate"
  desktop-file-validate "$root/usr/share/applications/emberhollow.desktop" || fail "the menu entry is not valid"
fi

step "starting the unpacked launcher"
home="$scratch/home"
mkdir -m 700 -p "$home"
shot="$scratch/window.png"
# The background picture and the image buttons give the window thousands of colours; without its images it
# shows text controls on a flat fill, a few hundred colours, and Qt warns of null pixmaps.
show_window "$home" "$root/usr/games/emberhollow" "$shot" || fail "the unpacked launcher did not show its window"
if grep -i 'null pixmap' "$home/launcher.log" >&2; then
  fail "the unpacked launcher did not find its images"
fi
colours=$(identify -format %k "$shot")
step "window shows $colours colours"
[ "$colours" -ge 1000 ] || fail "the unpacked launcher did not find its images ($colours colours in its window)"

step "the tar.gz: a stub, the launcher in its version folder, a record"
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$out") >"$scratch/cpack-tgz.log" 2>&1 ||
  { cat "$scratch/cpack-tgz.log" >&2; fail "cpack -G TGZ failed"; }
tarball=$(find "$out" -maxdepth 1 -name 'emberhollow-*-Linux.tar.gz')
[ -f "$tarball" ] || { ls "$out" >&2; fail "expected emberhollow-VERSION-Linux.tar.gz"; }
mkdir "$scratch/tgz"
tar -xzf "$tarball" -C "$scratch/tgz"
top=$(find "$scratch/tgz" -mindepth 1 -maxdepth 1 -type d)
version=$(basename "$tarball" | sed -e 's/^emberhollow-//' -e 's/-Linux.tar.gz$//')
for f in emberhollow launcher-versions.json "app-$version/emberhollow" "app-$version/assets/play.png" \
  bin/emberhollow-publish; do
  [ -e "$top/$f" ] || fail "the tar.gz lacks $f"
done
[ ! -e "$top/games" ] || fail "the tar.gz still holds games/"
# A record that says the version never came up: the launcher the stub starts must say it did.
printf '{"current": "%s", "previous": "", "healthy": false, "failed_starts": 0, "abandoned": [], "rolled_back_from": ""}\n' \
  "$version" >"$top/launcher-versions.json"
home2="$scratch/home2"
mkdir -m 700 -p "$home2"
show_window "$home2" "$top/emberhollow" "$scratch/window-tgz.png" || fail "the tar.gz stub did not start its launcher"
grep -q '"healthy": true' "$top/launcher-versions.json" || {
  cat "$top/launcher-versions.json" >&2
  fail "the launcher the stub started did not mark itself healthy"
}

step "passed: $(basename "$launcher_deb") $(basename "$publish_deb") $(basename "$tarball")"
