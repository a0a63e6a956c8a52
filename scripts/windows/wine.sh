#!/usr/bin/env bash
# Runs a Windows program under Wine, as ctest's emulator and for the scripts.
# Wine hands a program no QT_* variable, but WINEQT_X as QT_X: every QT_*
# set here is passed on that way. WINEPREFIX and WINEPATH come from the caller.
set -euo pipefail
while IFS= read -r name; do
  case $name in QT_*) export "WINE$name=${!name}" ;; esac
done < <(compgen -e)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -x /usr/lib/wine/wine64 ]; then
  exec /usr/lib/wine/wine64 "$@" # Debian 12 has no wine64 on the PATH
fi
exec wine64 "$@"
