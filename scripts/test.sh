#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh              normal build (the system's compiler) in build/
#   scripts/test.sh --sanitize   clang with AddressSanitizer, UBSan and leak
#                                detection, in build-sanitize/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--sanitize" ]; then
  "$root/scripts/deps.sh" clang libclang-rt-14-dev llvm-14  # llvm-14: the symbolizer, for file:line in reports
  export PELMORA_BUILD_DIR=${PELMORA_BUILD_DIR:-$root/build-sanitize}
  export CC=clang CXX=clang++
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
  "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DPELMORA_SANITIZE=ON
else
  "$root/scripts/deps.sh"
  export PELMORA_BUILD_DIR=${PELMORA_BUILD_DIR:-$root/build}
  "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release
fi
cd "$PELMORA_BUILD_DIR"
ctest --output-on-failure -j"${PELMORA_JOBS:-$(nproc)}"
