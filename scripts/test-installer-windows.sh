#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer end to end, in a wine prefix of its own:
# - velk-VERSION-setup.exe installs silently (/S) into a chosen folder (/D), with the Qt
#   plugins in their folders, a Start-menu entry and an uninstaller;
# - the installed velk-record.exe records from velk-sim on a pseudo-terminal mapped as COM1,
#   and its data file is byte for byte the one Linux velk-record writes on the same program;
# - the installed velk.exe starts under Xvfb through wine's display driver and shows its main
#   window, whose picture lands in WIN_BUILD_DIR/installer-test/velk-windows.png.
#   scripts/test-installer-windows.sh [WIN_BUILD_DIR [NATIVE_BUILD_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
win=${1:-build-windows}
native=${2:-build}
started=$(date +%s)
work=$repo/$win/installer-test
rm -rf "$work"
mkdir -p "$work"

setup=$(cd "$work" && "$repo/scripts/package-windows.sh" "$win")
echo "installer: $(basename "$setup"), $(stat -c %s "$setup") bytes"
[ -f "$native/CMakeCache.txt" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" -j2 --target velk-sim velk-record
sim=$native/tools/sim/velk-sim

export WINEPREFIX=$work/prefix
. scripts/wine-env.sh
xvfb=
wm=
cleanup() {
    [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    wine_cleanup
}
trap cleanup EXIT
wine_start
fail() {
    echo "test-installer-windows: $*" >&2
    exit 1
}

# A silent install into a folder of the lab's choosing.
"$wine" "$setup" /S '/D=C:\Lab\Velk' </dev/null
dest=$WINEPREFIX/drive_c/Lab/Velk
for file in velk.exe velk-record.exe velk-plot.exe velk-fit.exe velk-report.exe velk-runs.exe \
    uninstall.exe Qt6Core.dll Qt6Widgets.dll platforms/qwindows.dll sqldrivers/qsqlite.dll \
    sqldrivers/qsqlpsql.dll styles/qwindowsvistastyle.dll \
    libpq.dll libxlsxwriter.dll libsodium-23.dll libcsv-3.dll LICENSE.txt; do
    [ -f "$dest/$file" ] || fail "the install lacks $file"
done
# Outputs are taken whole before they are searched: under pipefail, a grep -q that stops at its
# match kills the writer with SIGPIPE, and the pipeline fails whenever the match came early.
[ -n "$(find "$WINEPREFIX/drive_c" -ipath '*Start Menu/Programs/Velk/Velk.lnk')" ] ||
    fail "no Start-menu entry"
uninstall=$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velk' \
    /v DisplayVersion </dev/null || true)
grep -q "$(basename "$setup" | sed 's/velk-\(.*\)-setup.exe/\1/')" <<<"$uninstall" ||
    fail "no uninstall entry"
echo "silent install: ok"

# The same simulator program for both recorders; without noise the readings depend on the
# program alone, and the rest after it thins away, so a tick more or less changes nothing.
program=(--program "0,0.05,0.02" --noise 0)
times=(--t0 0 --t1 0.05 --t2 0.02 --no-archive)
map_sim RECORD_COM "${program[@]}"
"$wine" 'C:\Lab\Velk\velk-record.exe' --port "$RECORD_COM" "${times[@]}" --out 'C:\run.txt' \
    </dev/null || fail "velk-record.exe failed"
exec {linux}< <(exec "$sim" "${program[@]}")
wine_pids+=($!)
read -r pty <&"$linux"
HOME=$work XDG_CONFIG_HOME=$work/config "$native/tools/record/velk-record" --port "$pty" \
    "${times[@]}" --out "$work/run-linux.txt"
[ -s "$work/run-linux.txt" ] || fail "Linux velk-record wrote nothing"
cmp "$WINEPREFIX/drive_c/run.txt" "$work/run-linux.txt" ||
    fail "velk-record.exe's data file differs from Linux velk-record's"
echo "velk-record.exe on COM1: ok, $(wc -l <"$work/run-linux.txt") points as on Linux"

# The program's window through wine's X11 driver.
# Xvfb picks a free display and names it once it accepts clients: a display chosen here could
# be held by a stale lock, and a client started before the server is up never shows a window.
exec {displayfd}< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -fbdir "$work" -nolisten tcp \
    2>"$work/xvfb.log")
xvfb=$!
read -r -t 30 number <&"$displayfd" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$number
# A desktop has a window manager: without one wine leaves the window at the size it was first
# shown with and cuts off what the form grows to after.
openbox >/dev/null 2>&1 &
wm=$!
# wine has none of Windows' dialog fonts; its "MS Shell Dlg" would fall back to the first face
# installed, a serif one. The closest installed face stands in, as Tahoma or Segoe UI would.
for face in "MS Shell Dlg" "MS Shell Dlg 2"; do
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v "$face" /d "DejaVu Sans" /f </dev/null >/dev/null 2>&1
done
"$wine" 'C:\Lab\Velk\velk.exe' --demo </dev/null >"$work/velk.log" 2>&1 &
velk=$!
wine_pids+=($velk)
shown=0
for _ in $(seq 120); do
    windows=$(xwininfo -root -tree 2>/dev/null || true)
    if grep -q '" - Velk"\|- Velk":' <<<"$windows"; then
        shown=1
        break
    fi
    sleep 0.5
done
if [ "$shown" = 0 ]; then
    # What there was instead: a message box of its own, no window at all, or a program gone.
    python3 scripts/xwd-to-png.py "$work/Xvfb_screen0" "$work/velk-windows.png" || true
    kill -0 "$velk" 2>/dev/null && state="still running" || state="ended"
    fail "velk.exe showed no main window within 60 s ($state; screen in" \
        "$work/velk-windows.png); its windows: $(xwininfo -root -tree 2>&1 | grep -o '"[^"]*"' |
            grep -v '"Wine' | sort -u | tr '\n' ' '); its output: $(cat "$work/velk.log")"
fi
# The picture is for the README: taken once the screen has stayed the same for a second
# (the window grows to its size and paints again after it is first shown).
last=
for _ in $(seq 30); do
    sleep 1
    now=$(md5sum <"$work/Xvfb_screen0")
    [ "$now" = "$last" ] && break
    last=$now
done
python3 scripts/xwd-to-png.py "$work/Xvfb_screen0" "$work/velk-windows.png"
echo "velk.exe under Xvfb: main window shown, picture in $work/velk-windows.png"
# Closing the window (WM_CLOSE, as its close button sends) ends the program: velk.exe once hung
# now and then on its way out, after its window had gone.
"$wine" taskkill /im velk.exe </dev/null >/dev/null 2>&1 || true
for _ in $(seq 60); do
    kill -0 "$velk" 2>/dev/null || break
    sleep 0.5
done
! kill -0 "$velk" 2>/dev/null || fail "velk.exe did not end within 30 s of its window's closing"
echo "velk.exe ends when its window is closed: ok"
echo "Windows installer tests took $(($(date +%s) - started)) s"
