#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh              normal build (the system's compiler) in build/
#   scripts/test.sh --sanitize   clang with AddressSanitizer, UBSan and leak
#                                detection, in build-sanitize/
#   scripts/test.sh --windows    cross-build in build-windows/, tests under Wine, the zip
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--windows" ]; then
  exec "$root/scripts/windows/test.sh"
fi
if [ "${1:-}" = "--sanitize" ]; then
  "$root/scripts/deps.sh" clang libclang-rt-14-dev llvm-14  # llvm-14: the symbolizer, for file:line in reports
  export PELMORA_BUILD_DIR=${PELMORA_BUILD_DIR:-$root/build-sanitize}
  export CC=clang CXX=clang++
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
  "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DPELMORA_SANITIZE=ON
else
  "$root/scripts/deps.sh"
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
