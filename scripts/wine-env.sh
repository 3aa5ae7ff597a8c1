# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the Windows test scripts: wine in the prefix $WINEPREFIX, and velk-sim ($sim, set
# by the caller) on pseudo-terminals mapped as COM ports. Call wine_start first and
# wine_cleanup on exit.
export WINEDEBUG=-all WINEARCH=win64
# No prompt for the .NET and HTML engines a fresh prefix would otherwise offer to install.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
wine_pids=()

wine_cleanup() {
    for pid in "${wine_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$wineserver" -k 2>/dev/null || true
}

# A persistent server, warmed by one program whose output goes nowhere: the first program
# after a start leaves services behind that would hold a pipe from it open.
wine_start() {
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p
    "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
}

# map_sim VARIABLE [velk-sim options...]: starts velk-sim and maps its pty as the next COM
# port, whose name (COM1, COM2, ...) goes into VARIABLE; with --thermometer, the thermometer's.
wine_next_com=1
map_sim() {
    local variable=$1 out pty
    shift
    exec {out}< <(exec "$sim" "$@")
    wine_pids+=($!)
    read -r pty <&"$out"
    # With --thermometer the second line is the thermometer's pty, the one mapped here.
    case " $* " in *" --thermometer "*) read -r pty <&"$out" ;; esac
    # Whoever opens a pty first as a session leader makes it their controlling terminal; a
    # holder in a session of its own comes before wineserver, which would otherwise take it
    # and log every hang-up.
    setsid sh -c 'exec 3<>"$1"; exec sleep 600' claim "$pty" </dev/null >/dev/null 2>&1 &
    wine_pids+=($!)
    disown $! # it dies of the simulator's hang-up; no job report for that
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$wine_next_com"
    export "$variable=COM$wine_next_com"
    wine_next_com=$((wine_next_com + 1))
}
