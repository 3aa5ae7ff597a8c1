// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "RunRecorder.h"

#include <QCoreApplication>

namespace {

void Append(CRunRecorder& recorder, const ArchivedSample& s) {
    recorder.AppendSample(s.rawTau, s.rawD, s.d, s.tau, s.ratio, s.tMs, s.flags, s.tempC);
}

// The run is in the archive while it goes on, not only at its end.
TEST(RunRecorder, WritesTheRunAsItHappens) {
    TempDir dir;
    const QString path = dir.File("runs.sqlite");
    CRunRecorder recorder({path, {}});
    recorder.Open();
    recorder.Start(SyntheticInfo("live"));
    for (int i = 0; i < 7; ++i) {
        Append(recorder, SyntheticSample(i));
    }
    recorder.Flush();

    CArchiveStore reader;
    ASSERT_TRUE(reader.OpenLocal(path));
    std::vector<RunSummary> runs = *reader.ListRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].endReason.has_value());
    EXPECT_EQ(runs[0].sampleCount, 7);

    for (int i = 7; i < 12; ++i) {
        Append(recorder, SyntheticSample(i));
    }
    recorder.End(EndReason::Capacity, runs[0].info.startedUtc.addSecs(4));
    recorder.Flush();
    const RunData run = *reader.LoadRun(runs[0].id);
    EXPECT_EQ(run.summary.endReason, EndReason::Capacity);
    EXPECT_EQ(run.summary.endedUtc, runs[0].info.startedUtc.addSecs(4));
    ASSERT_EQ(run.samples.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        ExpectSameSample(run.samples[i], SyntheticSample(i));
    }
}

// Every end reason is stored under its documented name, and a Start before the last run ended
// closes that run as interrupted instead of mixing the two runs' samples.
TEST(RunRecorder, EndReasonsAndOverlappingStart) {
    TempDir dir;
    const QString path = dir.File("runs.sqlite");
    const EndReason reasons[] = {EndReason::Time, EndReason::Stopped, EndReason::Capacity,
                                 EndReason::InstrumentLost, EndReason::Interrupted};
    {
        CRunRecorder recorder({path, {}});
        recorder.Open();
        for (EndReason reason : reasons) {
            recorder.Start(SyntheticInfo(EndReasonName(reason)));
            Append(recorder, SyntheticSample(0));
            recorder.End(reason);
        }
        recorder.Start(SyntheticInfo("first"));
        Append(recorder, SyntheticSample(0));
        recorder.Start(SyntheticInfo("second"));
        Append(recorder, SyntheticSample(0));
        Append(recorder, SyntheticSample(1));
        // Destruction commits what is queued.
    }
    CArchiveStore reader;
    ASSERT_TRUE(reader.OpenLocal(path));
    const std::vector<RunSummary> runs = *reader.ListRuns();
    ASSERT_EQ(runs.size(), 7u);
    // Same start time: newest first means highest id first.
    for (int i = 0; i < 5; ++i) {
        const RunSummary& r = runs[6 - i];
        EXPECT_EQ(r.info.sample, EndReasonName(reasons[i]));
        EXPECT_EQ(r.endReason, reasons[i]);
    }
    EXPECT_EQ(runs[1].info.sample, "first");
    EXPECT_EQ(runs[1].endReason, EndReason::Interrupted);
    EXPECT_EQ(runs[1].sampleCount, 1);
    EXPECT_EQ(runs[0].info.sample, "second");
    EXPECT_EQ(runs[0].sampleCount, 2);
    EXPECT_FALSE(runs[0].endReason.has_value());
}

// Opening after a crash offers the most recent unfinished run, through the signal as well.
TEST(RunRecorder, OpenReportsTheInterruptedRun) {
    TempDir dir;
    const QString path = dir.File("runs.sqlite");
    qint64 unfinished = 0;
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(path));
        RunInfo info = SyntheticInfo("crashed");
        unfinished = *store.InsertRun(info);
        ASSERT_TRUE(store.AppendSamples(unfinished, {SyntheticSample(0), SyntheticSample(1)}));
    }
    CRunRecorder recorder({path, {}});
    std::vector<qint64> told;
    QObject::connect(&recorder, &CRunRecorder::interruptedRunFound,
                     [&](qint64 id) { told.push_back(id); });
    recorder.Open();
    recorder.Flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.InterruptedRun(), unfinished);
    EXPECT_EQ(told, std::vector<qint64>{unfinished});
}

// A disk that cannot take the archive is told once, not once per batch.
TEST(RunRecorder, UnwritableArchiveIsToldOnce) {
    CRunRecorder recorder({"/proc/velk-no-such/runs.sqlite", {}});
    std::vector<QString> told;
    QObject::connect(&recorder, &CRunRecorder::archiveFailed,
                     [&](const QString& text) { told.push_back(text); });
    recorder.Open();
    recorder.Start(SyntheticInfo("nowhere"));
    Append(recorder, SyntheticSample(0));
    recorder.Flush();
    Append(recorder, SyntheticSample(1));
    recorder.Flush();
    QCoreApplication::processEvents();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains("/proc/velk-no-such")) << told[0].toStdString();
}

// A second program opening the archive (another Velk, velk-record) while a run is being recorded
// must leave that run open: only a run no live process holds was interrupted.
TEST(RunRecorder, RunStillRecordingIsNotMarkedInterrupted) {
    TempDir dir;
    const QString path = dir.File("runs.sqlite");
    CRunRecorder recording({path, {}});
    recording.Open();
    recording.Start(SyntheticInfo("live"));
    Append(recording, SyntheticSample(0));
    recording.Flush();
    {
        CRunRecorder second({path, {}});
        second.Open();
        second.Flush();
        EXPECT_FALSE(second.InterruptedRun().has_value());
    }
    Append(recording, SyntheticSample(1));
    recording.End(EndReason::Time);
    recording.Flush();
    CArchiveStore reader;
    ASSERT_TRUE(reader.OpenLocal(path));
    const std::vector<RunSummary> runs = *reader.ListRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].endReason, EndReason::Time);
    EXPECT_EQ(runs[0].sampleCount, 2);
}

} // namespace
