#!/usr/bin/env bash
# Builds the decoders that compressed inputs and web archives need (zlib,
# zstd, brotli) for 64-bit Windows from Debian's own source packages, as
# static libraries, and keeps the prefix in the user's cache. Prints it.
#   scripts/windows/build-libs.sh           build them unless they are in the cache
#   scripts/windows/build-libs.sh --cached  only say (exit status) whether they are
# Needs the deb-src entries that scripts/windows/build-qt.sh sets up.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/pelmora
# The versions of the host's own libraries: the same decoders on both systems.
versions() {
  for p in zlib1g-dev libzstd-dev libbrotli-dev; do dpkg-query -W -f='${Version}' "$p"; echo; done | md5sum | cut -c1-12
}
prefix=$cache/decoders-$(versions)-win64
if [ "${1:-}" = "--cached" ]; then
  [ -f "$prefix/.complete" ]
  exit
fi
"$root/scripts/deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  cmake ninja-build dpkg-dev make zlib1g-dev libzstd-dev libbrotli-dev >&2
mkdir -p "$cache"
[ -f "$prefix/.complete" ] && { echo "$prefix"; exit 0; }
exec 9>"$cache/decoders.lock"
flock 9
[ -f "$prefix/.complete" ] && { echo "$prefix"; exit 0; }
[ -n "$(apt-cache showsrc zlib 2>/dev/null)" ] ||
  { echo "build-libs: no deb-src entries; scripts/windows/build-qt.sh adds them" >&2; exit 1; }

work=$cache/decoders-work
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
cd "$work"
host=x86_64-w64-mingw32
cc=$host-gcc-posix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${PELMORA_JOBS:-$(nproc)}

# Each from the source of the version the host has installed, else of the
# newest the archive still serves.
fetch() { # SOURCE BINARY
  local version v
  version=$(dpkg-query -W -f='${Version}' "$2")
  mkdir -p "$1"
  for v in "$version" $(apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -Vru); do
    echo "Downloading $1 $v source" >&2
    (cd "$1" && rm -f ./* 2>/dev/null; apt-get source --download-only "$1=$v" >&2) && break
  done
  (cd "$1" && dpkg-source -x ./*.dsc src >&2)
}

fetch zlib zlib1g-dev
# Debian's source has no win32 makefile: the library's files, compiled as they stand.
(cd zlib/src && for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
  inftrees trees uncompr zutil; do "$cc" -O2 -c "$f.c" -o "$f.o"; done && "$host-ar" rcs libz.a ./*.o) >&2
cp zlib/src/libz.a "$prefix/lib/"
cp zlib/src/zlib.h zlib/src/zconf.h "$prefix/include/"

fetch libzstd libzstd-dev
make -C libzstd/src/lib CC="$cc" AR="$host-ar" libzstd.a -j"$jobs" >&2
cp libzstd/src/lib/libzstd.a "$prefix/lib/"
cp libzstd/src/lib/zstd.h libzstd/src/lib/zstd_errors.h libzstd/src/lib/zdict.h "$prefix/include/"

fetch brotli libbrotli-dev
cmake -S brotli/src -B brotli/build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON -DCMAKE_INSTALL_PREFIX="$prefix" >&2
cmake --build brotli/build -j"$jobs" >&2
cmake --install brotli/build >&2
# Only the static libraries are linked.
rm -f "$prefix"/bin/*.dll "$prefix"/lib/*.dll.a

cd "$cache"
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
