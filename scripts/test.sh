#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-sanitize/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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
# The window's frame read back from outside, where an X server and a window
# manager are at hand (scripts/deps.sh installs them).
if command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v xwininfo >/dev/null \
  && command -v xprop >/dev/null && command -v xdotool >/dev/null; then
  "$root/scripts/framecheck.sh"
fi
