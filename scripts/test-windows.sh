#!/usr/bin/env bash
# Runs Velmaro's test suite for Windows under wine on this Linux machine: builds what is missing
# (scripts/build-windows.sh, minus the packaging), then CTest in build/windows with wine as the
# cross-compiling emulator. The desktop tests draw on Qt's offscreen platform; the tests share the
# machine's loopback, so the Linux peers and test servers serve the Windows programs too.
#
# Usage: bash scripts/test-windows.sh [CTEST ARGUMENTS...]   e.g. -R ChildProcess
# A private wine prefix in build/windows/wine keeps the user's own ~/.wine untouched.
set -euo pipefail

repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo_dir/build/windows

log() { printf '[test-windows %(%H:%M:%S)T] %s\n' -1 "$*"; }

# VELMARO_WINDOWS_GUI=OFF: velmaro-cli and the engine's tests only (no Qt build needed).
if [ -z "${VELMARO_WINDOWS_SKIP_BUILD:-}" ]; then
  steps=(deps sources fmt spdlog headers re2 simdjson libzip curl icu openssl mosquitto httplib valijson googletest)
  [ "${VELMARO_WINDOWS_GUI:-ON}" = OFF ] || steps+=(qtbase)
  bash "$repo_dir/scripts/build-windows.sh" "${steps[@]}" velmaro
fi

export WINEPREFIX=$build/wine
export WINEARCH=win64
# No Mono or Gecko download prompts, no debug chatter.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
if [ ! -f "$WINEPREFIX/.velmaro-ready" ]; then
  log "preparing the wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
  # wine hands no QT_* variable of the Unix environment to a Windows program: the prefix's user
  # environment sets the offscreen platform for the tests, and FreeType for text (wine's default
  # font engine draws empty boxes).
  wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d "offscreen" /f >/dev/null 2>&1
  wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /t REG_SZ /d 'Z:\usr\share\fonts\truetype\dejavu' /f >/dev/null 2>&1
  wineserver --wait || true
  touch "$WINEPREFIX/.velmaro-ready"
fi

# One wine server for the whole run instead of one per test program.
wineserver --persistent=120 || true
# Wine's own background programs (services, the device manager) start with the session's first
# program and inherit its output: started by CTest's test listing they would hold its pipe open
# until the time-out. Started here, they hold nothing of CTest's.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver --kill 2>/dev/null || true' EXIT

log "running the tests under wine"
ctest --test-dir "$build" --output-on-failure -j"${VELMARO_WINDOWS_TEST_JOBS:-2}" --timeout 600 "$@"
