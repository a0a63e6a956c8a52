#!/usr/bin/env bash
# Builds Qt's qtbase for 64-bit Windows from Debian's own source package
# (the version of the installed host tools, Debian's patches but cross.patch)
# and keeps the install prefix in the user's cache, so only the first run
# pays for it. Prints the prefix.
#   scripts/windows/build-qt.sh           build it unless it is in the cache
#   scripts/windows/build-qt.sh --cached  only say (exit status) whether it is
#   PELMORA_JOBS  parallelism of the build (default: all cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/pelmora
if [ "${1:-}" = "--cached" ]; then
  version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
  if [ -n "$version" ]; then
    [ -f "$cache/qtbase-$version-win64/.complete" ]
  else # the host tools come with the first build; any cached prefix will do
    compgen -G "$cache/qtbase-*-win64/.complete" >/dev/null
  fi
  exit
fi
"$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 qt6-base-dev-tools ninja-build dpkg-dev xz-utils patch perl

version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
prefix=$cache/qtbase-$version-win64
mkdir -p "$cache"
[ -f "$prefix/.complete" ] && { echo "$prefix"; exit 0; }

# One build at a time; a second caller waits and then finds the prefix.
exec 9>"$cache/qtbase.lock"
flock 9
[ -f "$prefix/.complete" ] && { echo "$prefix"; exit 0; }

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600)

# apt-get source needs deb-src entries: add them for the suites of the
# machine's Debian deb entries (one-line and deb822 forms).
if [ -z "$(apt-cache showsrc qt6-base 2>/dev/null)" ]; then
  src_list=$(mktemp)
  shopt -s nullglob
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb\([[:space:]]\+.*debian.*\)$/deb-src\1/p' "$f"
  done >"$src_list"
  for f in /etc/apt/sources.list.d/*.sources; do
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ && /(^|\n)URIs:[^\n]*debian/ &&
         !/(^|\n)Enabled:[ \t]*no/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done >>"$src_list"
  shopt -u nullglob
  if grep -q '^deb-src ' "$src_list"; then
    grep '^deb-src ' "$src_list" | "${sudo[@]}" tee /etc/apt/sources.list.d/pelmora-deb-src.list >/dev/null
  fi
  if grep -q '^Types: deb-src' "$src_list"; then
    grep -v '^#' "$src_list" | grep -v '^deb-src ' | "${sudo[@]}" tee /etc/apt/sources.list.d/pelmora-deb-src.sources >/dev/null
  fi
  rm -f "$src_list"
  "${apt[@]}" update -qq
fi

work=$cache/qtbase-$version-work
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"
echo "Downloading qt6-base $version source" >&2
apt-get source --download-only "qt6-base=$version" >&2 ||
  { echo "qt6-base $version is gone from the archive; taking its newest source" >&2
    apt-get source --download-only qt6-base >&2; }
dpkg-source --skip-patches -x qt6-base_*.dsc src >&2
while read -r p _; do
  case "$p" in ''|'#'*|cross.patch) continue ;; esac
  patch -d src -p1 -s <"src/debian/patches/$p"
done <src/debian/patches/series

mkdir build
cd build
echo "Configuring the Windows qtbase into $prefix" >&2
../src/configure -prefix "$prefix" \
  -release -shared -xplatform win32-g++ -qt-host-path /usr \
  -nomake examples -nomake tests -no-dbus -no-opengl -no-feature-vulkan \
  -no-feature-sql -no-feature-network -no-feature-printsupport \
  -no-feature-concurrent -no-feature-xml -no-feature-tabletevent \
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype \
  -no-icu -no-zstd -- -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2
cmake --build . --parallel "${PELMORA_JOBS:-$(nproc)}" >&2
cmake --install . >&2
cd "$cache"
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
