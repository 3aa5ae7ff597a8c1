#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Velk's start-up, memory and demo-run cost beside a bare Qt window, in paired, interleaved runs.

Each repetition starts Velk's probe (bench/probe/ProbeVelk.cpp) and the bare-window peers
(bench/probe/ProbeBare.cpp) one after the other, the order rotated every time, in a profile and
archive of their own. Reported per measure: each program's median, and the ratio Velk / peer
within each repetition, median [range].

  paint  wall time from exec to the first paint on the screen, CPU time to it, peak memory
  idle   CPU and peak memory after the window sat idle a while (the archive opened meanwhile)
  run    CPU and peak memory of a whole demo run from Start to its end, against the bare window
         updating a progress bar, a status line and a results table at the run's pace
  runs   the Runs window's memory: Velk's peak with File > Runs... painted, less its peak idle,
         on archives of 100 and of 100,000 runs (made by bench_archive); flat means the same

Usage: scripts/measure-startup.py [--build DIR] [--reps N] [--modes paint,idle,run,runs] [--x]
  --x runs both under an X server (Xvfb) instead of the offscreen platform.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def parse_probe(text):
    moments = {}
    for line in text.splitlines():
        if not line.startswith("probe "):
            continue
        words = line.split()
        moments[words[1]] = {k: v for k, v in (w.split("=", 1) for w in words[2:])}
    return moments


def spawn(argv, env):
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate(timeout=900)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {err.decode(errors='replace')}")
    moments = parse_probe(out.decode())
    for line in err.decode(errors="replace").splitlines():
        if line.startswith("probe:"):
            print(line, file=sys.stderr)
    return start, moments


def figures(mode, start, moments):
    """The measures of one program's run in one mode."""
    paint = moments["paint"]
    if mode == "paint":
        return {"wall_ms": (int(paint["mono_ns"]) - start) / 1e6,
                "cpu_ms": int(paint["cpu_us"]) / 1e3,
                "peak_MiB": int(paint["hwm_kib"]) / 1024}
    if mode == "idle":
        idle = moments["idle"]
        return {"cpu_ms": int(idle["cpu_us"]) / 1e3, "peak_MiB": int(idle["hwm_kib"]) / 1024}
    run = moments["run"]
    return {"run_cpu_ms": int(run["cpu_us"]) / 1e3, "peak_MiB": int(run["hwm_kib"]) / 1024,
            "run_ms": int(run["run_ms"])}


def summary(values):
    return f"{statistics.median(values):.3f} [{min(values):.3f}–{max(values):.3f}]"


def start_x(env):
    for display in range(90, 120):
        if not os.path.exists(f"/tmp/.X11-unix/X{display}"):
            break
    server = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1600x1200x24", "-nolisten",
                               "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{display}"):
            break
        time.sleep(0.05)
    env["DISPLAY"] = f":{display}"
    env["QT_QPA_PLATFORM"] = "xcb"
    return server


def measure_runs_window(build, env, reps, idle_ms):
    """Peak memory with the Runs window open against idle, at 100 and at 100,000 runs."""
    velk = os.path.join(build, "bench", "probe_velk")
    print("\nruns (File > Runs... painted, against the same start left idle):")
    for runs in (100, 100000):
        archive = f"{env['XDG_DATA_HOME']}/Velk/runs.sqlite"
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(archive + suffix):
                os.remove(archive + suffix)
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        subprocess.run([os.path.join(build, "bench", "bench_archive"),
                        f"--make_archive={archive}:{runs}"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        spawn([velk, "--probe=paint"], env)
        growth, cpu = [], []
        for rep in range(reps):
            got = {}
            for mode in (["idle", "runs"] if rep % 2 == 0 else ["runs", "idle"]):
                _, moments = spawn([velk, f"--probe={mode}", f"--idle-ms={idle_ms}"], env)
                got[mode] = moments[mode]
            growth.append((int(got["runs"]["hwm_kib"]) - int(got["idle"]["hwm_kib"])) / 1024)
            cpu.append((int(got["runs"]["cpu_us"]) - int(got["idle"]["cpu_us"])) / 1e3)
        print(f"  {runs:7d} runs: peak +{summary(growth)} MiB, CPU +{summary(cpu)} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--reps", type=int, default=15)
    parser.add_argument("--modes", default="paint,idle,run")
    parser.add_argument("--idle-ms", type=int, default=2000)
    parser.add_argument("--x", action="store_true")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.join(root, args.build) if not os.path.isabs(args.build) else args.build
    velk = os.path.join(build, "bench", "probe_velk")
    bare = os.path.join(build, "bench", "probe_bare")

    home = tempfile.mkdtemp(prefix="velk-startup-", dir="/var/tmp")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
               XDG_DATA_HOME=f"{home}/data", XDG_RUNTIME_DIR=f"{home}/run",
               QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    server = start_x(env) if args.x else None
    try:
        # The first start makes the profile and the archive; the figures are of later ones.
        _, warm = spawn([velk, "--probe=paint"], env)
        size = warm["paint"]["size"]
        spawn([bare, "--probe=paint", f"--size={size}"], env)
        print(f"platform {env['QT_QPA_PLATFORM']}, {args.reps} repetitions")
        for mode in args.modes.split(","):
            if mode == "runs":
                measure_runs_window(build, env, args.reps, args.idle_ms)
                continue
            extra = [f"--idle-ms={args.idle_ms}"]
            if mode == "run":
                # --demo adds the simulated thermometer's panel: the peer takes that size.
                _, warm = spawn([velk, "--probe=paint", "--demo"], env)
                size = warm["paint"]["size"]
            run_ms = None
            # The peers: the bare window, and (start-up and idle) the same with a line of text,
            # which loads the fonts that any window with words needs and an empty one never does.
            peers = ["bare"] if mode == "run" else ["bare", "text"]
            rows = []
            for rep in range(args.reps):
                order = ["velk", *peers]
                # Each program first, middle and last in turn, except that a run's peer needs
                # the length of Velk's run, taken from the first.
                if not (mode == "run" and run_ms is None):
                    shift = rep % len(order)
                    order = order[shift:] + order[:shift]
                got = {}
                for who in order:
                    if who == "velk":
                        argv = [velk, f"--probe={mode}", *extra] + (["--demo"] if mode == "run"
                                                                    else [])
                    else:
                        argv = [bare, f"--probe={mode}", f"--size={size}", *extra]
                        if who == "text":
                            argv.append("--text")
                        if run_ms is not None:
                            argv.append(f"--run-ms={run_ms}")
                    start, moments = spawn(argv, env)
                    got[who] = figures(mode, start, moments)
                    if mode == "run" and who == "velk" and run_ms is None:
                        run_ms = got[who]["run_ms"]
                rows.append(got)
            print(f"\n{mode} (window {size}):")
            for key in rows[0]["velk"]:
                if key == "run_ms":
                    continue
                velk_values = [r["velk"][key] for r in rows]
                line = f"  {key:10s} velk {statistics.median(velk_values):8.1f}"
                for peer in peers:
                    ratios = [r["velk"][key] / r[peer][key] for r in rows]
                    line += (f" | {peer} {statistics.median([r[peer][key] for r in rows]):8.1f}"
                             f", velk/{peer} {summary(ratios)}")
                print(line)
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
