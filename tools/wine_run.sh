#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, headless and quiet,
# in a scratch prefix of its own (ZLT_WINEPREFIX, else a folder under the
# system's temporary directory), created on first use.
set -euo pipefail
prefix="${ZLT_WINEPREFIX:-${TMPDIR:-/tmp}/zlt-wine-$(id -u)}"
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
fi
exec wine "$@"
