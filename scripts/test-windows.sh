#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the tree for Windows with mingw-w64 and runs its tests under wine: the program's
# libraries, its forms (on Qt's offscreen platform) and the tools, against the Qt and libraries
# of scripts/deps-windows.sh (built once, then reused). The serial tests talk to velk-sim (a
# native Linux build) on pseudo-terminals that the wine prefix sees as COM ports.
#   scripts/test-windows.sh [WIN_BUILD_DIR [NATIVE_BUILD_DIR [extra cmake options...]]]
# VELK_WIN_QT=0 builds and tests only the Qt-free libraries, which need no SDK.
set -euo pipefail
cd "$(dirname "$0")/.."
win=${1:-build-windows}
native=${2:-build}
shift $(($# > 2 ? 2 : $#))
started=$(date +%s)

if [ "${VELK_WIN_QT:-1}" = 1 ]; then
    sdk=$(scripts/deps-windows.sh)
    scripts/build-windows.sh "$win" "$sdk" "$@"
else
    sdk=
    # -O0: a quick build, and none of GCC 12's false -Wrestrict warnings that inlining brings.
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE= -DVELK_QT=OFF -DVELK_BENCH=OFF "${launcher[@]}" \
        -DVELK_GTEST_SOURCE=/usr/src/googletest "$@" >/dev/null
    cmake --build "$win" -j2
fi
[ -f "$native/CMakeCache.txt" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" -j2 --target velk-sim
sim=$native/tools/sim/velk-sim

export WINEPREFIX=$PWD/$win/wineprefix
. scripts/wine-env.sh
trap wine_cleanup EXIT
wine_start
if [ -n "$sdk" ]; then
    # Qt and the libraries load from the SDK; Qt finds its plugins beside its DLLs.
    export WINEPATH="Z:${sdk//\//\\}\\bin"
    # Qt's offscreen platform on Windows reads its fonts from one folder: the native tests'
    # DejaVu gives the forms the same text metrics as there. wine does not pass QT_* variables
    # on, so the tests' main sets it (and the offscreen platform) from this one.
    export VELK_TEST_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
fi

map_sim VELK_TEST_COM_ECHO
map_sim VELK_TEST_COM_SILENT --silent
map_sim VELK_TEST_COM_HANGUP --hang-up-after 1
map_sim VELK_TEST_COM_STALLED --delay 600000
map_sim VELK_TEST_COM_THERMO --thermometer --temp 24.96
map_sim VELK_TEST_COM_THERMO_SILENT --thermometer --temp 25 --temp-fault silence --temp-fault-after 1
map_sim VELK_TEST_COM_THERMO_GARBAGE --thermometer --temp 25 --temp-fault garbage --temp-fault-after 1
map_sim VELK_TEST_COM_THERMO_HANGUP --thermometer --temp 25 --temp-fault hang-up --temp-fault-after 1
# Runs with a thermometer (test_run_temperature): an instrument, a thermometer whose bath
# follows the file the test writes, and one per fault mode after four answers
map_sim VELK_TEST_COM_RUN
bath=$WINEPREFIX/run-bath.txt
rm -f "$bath"
map_sim VELK_TEST_COM_RUN_THERMO --thermometer --temp 25 --temp-file "$bath"
export VELK_TEST_RUN_BATH="Z:${bath//\//\\}"
for mode in SILENT:silence GARBAGE:garbage HANGUP:hang-up; do
    map_sim "VELK_TEST_COM_RUN_THERMO_${mode%%:*}" --thermometer --temp 25 \
        --temp-fault "${mode#*:}" --temp-fault-after 4
done
# ... and one that never answers, for a Start right after Connect.
map_sim VELK_TEST_COM_RUN_THERMO_MUTE --thermometer --temp 25 --temp-fault silence

status=0
mkdir -p "$win/test-results"
# VELK_WIN_TESTS picks some suites (a shell pattern), e.g. 'test_mainframe*'.
for test in "$win"/tests/${VELK_WIN_TESTS:-test_*.exe}; do
    # A pattern without ".exe" also matches the build's folders.
    [ -f "$test" ] || continue
    name=$(basename "$test" .exe)
    echo "== $name.exe"
    # gtest writes the results file once every case has run, before the process ends.
    results=$win/test-results/$name.xml
    rm -f "$results"
    "$wine" "$test" --gtest_brief=1 --gtest_output="xml:$results" </dev/null &
    pid=$!
    waited=0
    finished=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 600 ] && [ "$finished" -lt 30 ]; do
        sleep 1
        waited=$((waited + 1))
        [ -s "$results" ] && finished=$((finished + 1))
    done
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" || status=1
        continue
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # A program that does not end after its last case is a fault (a worker thread that ended
    # badly once left a lock held, and every later exit hung on it), and it costs the run 30 s,
    # not the ten minutes a suite that stops mid-way gets.
    if [ -s "$results" ]; then
        echo "!! $name: its cases ran, but the process did not end within 30 s of the last"
    else
        echo "!! $name did not end within $waited s"
    fi
    status=1
done
echo "Windows tests took $(($(date +%s) - started)) s"
exit $status
