// SPDX-License-Identifier: GPL-3.0-or-later
// Records a synthetic run into the archive named on the command line, one reading every
// CADENCE_MS, and prints "idx monotonic_ms" once each reading has been handed to the recorder,
// for a test that kills it with SIGKILL.

#include "ArchiveTestSupport.h"
#include "RunRecorder.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: archive_kill_helper ARCHIVE CADENCE_MS\n");
        return 64;
    }
    const auto cadence = std::chrono::milliseconds(std::atoi(argv[2]));
    CRunRecorder recorder({QString::fromLocal8Bit(argv[1]), {}});
    recorder.Open();
    recorder.Start(SyntheticInfo("killed"));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        // The instrument's tick, as a run has it.
        std::this_thread::sleep_until(start + i * cadence);
        const ArchivedSample s = SyntheticSample(i);
        recorder.AppendSample(s.rawTau, s.rawD, s.d, s.tau, s.ratio, s.tMs, s.flags, s.tempC);
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        std::printf("%d %lld\n", i, static_cast<long long>(now.count()));
        std::fflush(stdout);
    }
    recorder.End(EndReason::Time);
    return 0;
}
