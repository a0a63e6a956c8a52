#!/usr/bin/env bash
# Builds Pelmora and starts it; a file name given here opens in the source pane.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
exec "${PELMORA_BUILD_DIR:-$root/build}/src/app/pelmora" "$@"
