// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the start-up, memory and run-cost probes share: the moment a window's first paint is on
// the screen, the process's own CPU time and peak memory, and one line of figures per moment
// for scripts/measure-startup.py to read. Velk's probe and the bare-window peer use the same
// code, so that only the programs differ.

#include "AfterFirstPaint.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

namespace probe {

inline long long MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// User and system time of every thread of the process so far.
inline long long CpuUs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_usec;
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// A field of /proc/self/status in KiB (VmHWM: the peak resident size; VmRSS: the current one).
inline long long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::stoll(line.substr(n + 1));
        }
    }
    return -1;
}

// One moment's figures on stdout, in a line the script parses.
inline void Report(const char* moment, long long cpuUs, const std::string& extra = {}) {
    std::printf("probe %s mono_ns=%lld cpu_us=%lld hwm_kib=%lld rss_kib=%lld%s\n", moment,
                MonotonicNs(), cpuUs, StatusKiB("VmHWM"), StatusKiB("VmRSS"), extra.c_str());
    std::fflush(stdout);
}

// The probe's command line: --probe=paint|idle|run|runs [--idle-ms=N] [--run-ms=N] [--size=WxH]
// [--text].
struct Options {
    std::string mode = "paint";
    int idleMs = 2000;
    int runMs = 60000;
    int width = 0;
    int height = 0;
    bool text = false; // the bare window shows a line of text
};

// Takes the probe's own options out of argv, leaving the program's.
inline Options TakeOptions(int& argc, char** argv) {
    Options options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&arg](const char* name) -> const char* {
            const std::size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? arg.c_str() + n : nullptr;
        };
        if (const char* v = value("--probe=")) {
            options.mode = v;
        } else if (const char* v = value("--idle-ms=")) {
            options.idleMs = std::atoi(v);
        } else if (const char* v = value("--run-ms=")) {
            options.runMs = std::atoi(v);
        } else if (arg == "--text") {
            options.text = true;
        } else if (const char* v = value("--size=")) {
            std::sscanf(v, "%dx%d", &options.width, &options.height);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

// The first paint's moment, and the modes every probe shares: the paint alone, or the window
// left idle a while. False for the other modes, which the probe carries on with itself.
inline bool OnFirstPaint(const QWidget& window, const Options& options) {
    Report("paint", CpuUs(),
           " size=" + std::to_string(window.width()) + "x" + std::to_string(window.height()));
    if (options.mode == "paint") {
        // For a profiler: the start-up's figures end here, not after what the program does
        // next, and VELK_PROBE_SMAPS names a file for the memory map at this moment.
        if (qEnvironmentVariableIsSet("VELK_PROBE_END_AT_PAINT")) {
            std::fflush(stdout);
            if (const char* to = std::getenv("VELK_PROBE_SMAPS")) {
                std::ifstream in("/proc/self/smaps");
                std::ofstream(to) << in.rdbuf();
            }
            std::_Exit(0);
        }
        qApp->quit();
        return true;
    }
    if (options.mode == "idle") {
        QTimer::singleShot(options.idleMs, qApp, [] {
            Report("idle", CpuUs());
            qApp->quit();
        });
        return true;
    }
    return false;
}

} // namespace probe
