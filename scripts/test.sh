#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-sanitize/
#   scripts/test.sh --windows    cross-build in build-windows/, tests under Wine, the zip
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--windows" ]; then
  exec "$root/scripts/windows/test.sh"
fi
"$root/scripts/deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
  export PELMORA_BUILD_DIR=${PELMORA_BUILD_DIR:-$root/build-sanitize}
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DPELMORA_SANITIZE=ON
else
  export PELMORA_BUILD_DIR=${PELMORA_BUILD_DIR:-$root/build}
  "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release
fi
cd "$PELMORA_BUILD_DIR"
ctest --output-on-failure -j"${PELMORA_JOBS:-$(nproc)}"
