#!/usr/bin/env bash
# Installs every Debian package that building, running, testing, fuzzing and benchmarking need. Idempotent.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ pkg-config git
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libzip-dev zlib1g-dev libzstd-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  clang libclang-rt-14-dev llvm
  g++-mingw-w64-x86-64-posix
  wine wine64 nsis osslsigncode
  xvfb xauth x11-utils x11-apps xdotool imagemagick libxcb-damage0-dev
  python3 nginx-light curl unzip libarchive-tools openssl
  fonts-dejavu-core
  dpkg-dev file lintian desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
