#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The archive's command-line listing at scale, beside its bare floor: `velk-runs list` on
# archives of 1,000 and 100,000 finished runs, peak memory and CPU, against the sqlite3 shell
# printing the same rows in the same order. Flat memory means the same peak at both sizes.
# Usage: scripts/measure-scale.sh [BUILD_DIR]   (a build with the benchmarks, e.g. build-rel)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
command -v sqlite3 >/dev/null || { echo "needs the sqlite3 shell" >&2; exit 2; }
tmp=$(mktemp -d /var/tmp/velk-scale-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
columns="id, uid, started_utc, ended_utc, end_reason, head, tau_range, d_range, t0, t1, t2,
 d_threshold, tau_threshold, port, device, program_version, sample, operator, notes, sample_count"
# Peak resident KiB and CPU seconds (user + system) of a command, its output dropped.
measure() {
    /usr/bin/time -f "%M %U %S" -o "$tmp/time" "$@" >/dev/null
    awk '{ printf "%d %.3f", $1, $2 + $3 }' "$tmp/time"
}
printf '%-8s %-12s %12s %10s %14s %12s %14s\n' runs what peak_KiB cpu_s floor_peak_KiB floor_cpu_s \
    peak/floor
for runs in 1000 100000; do
    db="$tmp/runs$runs.sqlite"
    "$dir/bench/bench_archive" --make_archive="$db:$runs"
    read -r vk vc <<<"$(measure "$dir/tools/runs/velk-runs" --archive "$db" list)"
    read -r fk fc <<<"$(measure sqlite3 -readonly "$db" \
        "SELECT $columns FROM runs ORDER BY started_utc DESC, id DESC")"
    awk -v r="$runs" -v vk="$vk" -v vc="$vc" -v fk="$fk" -v fc="$fc" 'BEGIN {
        printf "%-8s %-12s %12d %10.3f %14d %12.3f %14.2f\n", r, "list", vk, vc, fk, fc, vk / fk }'
    rm -f "$db"*
done

# The start-up's check for unfinished runs as a bare query in the sqlite3 shell, 200 times, on
# both sizes: with the archive's index of them, and with it dropped (as archives before schema
# version 3 were), each less the same shell running a trivial query as often.
query="SELECT id, started_utc FROM runs WHERE ended_utc IS NULL ORDER BY started_utc, id;"
for _ in $(seq 200); do echo "$query"; done >"$tmp/check.sql"
for _ in $(seq 200); do echo "SELECT 1;"; done >"$tmp/trivial.sql"
shell_cpu() {
    /usr/bin/time -f "%U %S" -o "$tmp/time" sqlite3 "$1" <"$2" >/dev/null
    awk '{ printf "%.4f", $1 + $2 }' "$tmp/time"
}
printf '\n%-8s %-34s %16s\n' runs "unfinished-run check (sqlite3)" "ms per check"
for runs in 1000 100000; do
    db="$tmp/runs$runs.sqlite"
    "$dir/bench/bench_archive" --make_archive="$db:$runs"
    for index in with without; do
        if [ "$index" = without ]; then sqlite3 "$db" "DROP INDEX runs_unfinished;"; fi
        t=$(shell_cpu "$db" "$tmp/check.sql")
        base=$(shell_cpu "$db" "$tmp/trivial.sql")
        awk -v r="$runs" -v i="$index" -v t="$t" -v b="$base" 'BEGIN {
            d = (t - b) * 1000 / 200; if (d < 0) d = 0
            printf "%-8s %-34s %16.3f\n", r, i " the index", d }'
    done
    rm -f "$db"*
done
