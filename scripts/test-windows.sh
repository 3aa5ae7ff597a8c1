#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the Qt-free libraries and their tests for Windows with mingw-w64 and runs them
# under wine. The serial tests talk to velk-sim (a native Linux build) on pseudo-terminals that
# the wine prefix sees as COM ports.
#   scripts/test-windows.sh [WIN_BUILD_DIR [NATIVE_BUILD_DIR [extra cmake options...]]]
set -euo pipefail
cd "$(dirname "$0")/.."
win=${1:-build-windows}
native=${2:-build}
shift $(($# > 2 ? 2 : $#))
started=$(date +%s)

# -O0: a quick build, and none of GCC 12's false -Wrestrict warnings that inlining brings.
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE= -DVELK_QT=OFF -DVELK_BENCH=OFF \
    -DVELK_GTEST_SOURCE=/usr/src/googletest "$@" >/dev/null
cmake --build "$win" -j2
[ -f "$native/CMakeCache.txt" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" -j2 --target velk-sim
sim=$native/tools/sim/velk-sim

export WINEPREFIX=$PWD/$win/wineprefix WINEDEBUG=-all WINEARCH=win64
# No prompt for the .NET and HTML engines a fresh prefix would otherwise offer to install.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

# A persistent server, warmed by one program whose output goes nowhere: the first program
# after a start leaves services behind that would hold a pipe from it open.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true

# Starts velk-sim with the given options and maps its pty as COM$1.
next=1
map_sim() {
    local variable=$1
    shift
    exec {out}< <(exec "$sim" "$@")
    pids+=($!)
    local pty
    read -r pty <&"$out"
    # Whoever opens a pty first as a session leader makes it their controlling terminal; a
    # holder in a session of its own comes before wineserver, which would otherwise take it
    # and log every hang-up.
    setsid sh -c 'exec 3<>"$1"; exec sleep 600' claim "$pty" </dev/null >/dev/null 2>&1 &
    pids+=($!)
    disown $! # it dies of the simulator's hang-up; no job report for that
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$next"
    export "$variable=COM$next"
    next=$((next + 1))
}
map_sim VELK_TEST_COM_ECHO
map_sim VELK_TEST_COM_SILENT --silent
map_sim VELK_TEST_COM_HANGUP --hang-up-after 1
map_sim VELK_TEST_COM_STALLED --delay 600000

status=0
for test in "$win"/tests/test_*.exe; do
    echo "== $(basename "$test")"
    "$wine" "$test" --gtest_brief=1 </dev/null || status=1
done
echo "Windows tests took $(($(date +%s) - started)) s"
exit $status
