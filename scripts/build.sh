#!/usr/bin/env bash
# Configures and builds into build/ (or $PELMORA_BUILD_DIR). Extra args go to cmake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMORA_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"${PELMORA_JOBS:-$(nproc)}"
