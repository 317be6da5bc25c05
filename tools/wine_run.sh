#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, headless and quiet,
# in a scratch prefix of its own (ZLT_WINEPREFIX, else a folder under the
# system's temporary directory), created on first use. The prefix uses
# Wine's null display driver: windows exist and take messages (the
# front-end tests need that) without any display.
set -euo pipefail
prefix="${ZLT_WINEPREFIX:-${TMPDIR:-/tmp}/zlt-wine-$(id -u)}"
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.zlt-ready" ]; then
    mkdir -p "$prefix"
    # One creator at a time (the tests run in parallel).
    exec 9>"$prefix.lock"
    flock 9
    if [ ! -f "$prefix/.zlt-ready" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
        wineserver -w || true
        touch "$prefix/.zlt-ready"
    fi
    flock -u 9
    exec 9>&-
fi
exec wine "$@"
