// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "InstrumentSimulator.h"
#include "RunExport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// velk-record as its own process against the simulator, with a private profile and archive.
struct RecordedRun {
    int exitCode = -1;
    QString stderrText;
};

RecordedRun RunRecord(const TempDir& dir, const std::string& device, QStringList extra) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(dir.Path()));
    env.insert("XDG_CONFIG_HOME", dir.File("config"));
    env.insert("XDG_DATA_HOME", dir.File("data"));
    process.setProcessEnvironment(env);
    QStringList args{"--port",           QString::fromStdString(device), "--t0", "0", "--out",
                     dir.File("run.txt")};
    args += extra;
    process.start(VELK_RECORD_PATH, args);
    RecordedRun run;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.stderrText = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The stored run must be the saved run: every reading the program took (the last trigger's
// answer is discarded at the end), its raw words as the instrument sent them, and thinned with
// the run's own thresholds it gives the saved file byte for byte.
TEST(RecordArchive, VelkRecordArchivesItsRunWithTheSampleDetails) {
    TempDir dir;
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    const RecordedRun run = RunRecord(dir, sim.SlavePath(),
                                      {"--sample", "batch 7", "--operator", "Dana", "--notes",
                                       "after mixing", "--d-threshold", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.toStdString();

    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(dir.File("data/Velk/runs.sqlite")))
        << store.LastError().toStdString();
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 1u);
    const auto data = store.LoadRun(runs->front().id);
    ASSERT_TRUE(data.has_value());
    const RunInfo& info = data->summary.info;
    EXPECT_EQ(info.sample, "batch 7");
    EXPECT_EQ(info.operatorName, "Dana");
    EXPECT_EQ(info.notes, "after mixing");
    EXPECT_EQ(info.device, QString::fromStdString(sim.SlavePath()));
    EXPECT_EQ(data->summary.endReason, EndReason::Time);

    std::vector<RawReading> sent = sim.SentReadings();
    ASSERT_FALSE(sent.empty());
    sent.pop_back();
    ASSERT_EQ(data->samples.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(data->samples[i].rawTau, sent[i].rawTau) << i;
        EXPECT_EQ(data->samples[i].rawD, sent[i].rawD) << i;
        EXPECT_EQ(data->samples[i].idx, static_cast<int>(i));
        if (i > 0) {
            EXPECT_GT(data->samples[i].tMs, data->samples[i - 1].tMs) << i;
        }
    }
    std::string error;
    const std::string exported = (dir.Path() / "exported.txt").string();
    ASSERT_TRUE(ExportRun(*data, info.dThreshold, info.tauThreshold, exported, error)) << error;
    EXPECT_EQ(ReadAll(exported), ReadAll((dir.Path() / "run.txt").string()));
}

// velk-record's runs reach the lab's export folder as the window's do. A folder that cannot be
// written is a warning that says how to write the files later; it neither holds the run back
// nor changes the exit status.
TEST(RecordArchive, VelkRecordWritesTheAutomaticExportOrWarns) {
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable folder" : "unwritable folder");
        TempDir dir;
        CInstrumentSimulator sim;
        ASSERT_TRUE(sim.Start());
        const std::filesystem::path blocker = dir.Path() / "blocker";
        std::ofstream(blocker) << "a file where the share's folder would be";
        const std::filesystem::path share = writable ? dir.Path() / "share" : blocker / "share";
        if (writable) {
            std::filesystem::create_directories(share);
        }
        {
            QSettings profile(dir.File("config/Velk/Velk.conf"), QSettings::NativeFormat);
            profile.setValue("Export/Folder", QString::fromStdString(share.string()));
            profile.setValue("Export/Formats", QStringList{"json", "lims-csv"});
            profile.setValue("Export/Pattern", "{sample}_{id}");
        }
        const RecordedRun run = RunRecord(dir, sim.SlavePath(), {"--sample", "B7"});
        ASSERT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
        EXPECT_TRUE(std::filesystem::exists(dir.Path() / "run.txt"));
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(dir.File("data/Velk/runs.sqlite")));
        const RunSummary archived = store.ListRuns()->at(0);
        const std::string stem = "B7_" + std::to_string(archived.id);
        if (writable) {
            const std::string json = ReadAll((share / (stem + ".json")).string());
            EXPECT_NE(json.find(archived.info.uid.toStdString()), std::string::npos) << json;
            EXPECT_TRUE(std::filesystem::exists(share / (stem + ".csv")));
            EXPECT_FALSE(run.stderrText.contains("warning")) << run.stderrText.toStdString();
        } else {
            EXPECT_TRUE(run.stderrText.contains("could not be written"))
                << run.stderrText.toStdString();
            EXPECT_TRUE(run.stderrText.contains(
                QString("velk-runs export %1 writes its files").arg(archived.id)))
                << run.stderrText.toStdString();
        }
    }
}

// A run the instrument ends by hanging up must be filed as "instrument lost", not as a run that
// ran its time or was stopped: a lab reading the archive has to tell a short run from a failed
// one. Every reading that came before the line went is kept.
TEST(RecordArchive, HangUpIsArchivedAsInstrumentLost) {
    TempDir dir;
    SimOptions options;
    options.hangUpAfterReadings = 4;
    CInstrumentSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const RecordedRun run = RunRecord(dir, sim.SlavePath(), {"--t0", "10", "--sample", "cut"});
    ASSERT_EQ(run.exitCode, 4) << run.stderrText.toStdString();

    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(dir.File("data/Velk/runs.sqlite")));
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs && runs->size() == 1u);
    const auto data = store.LoadRun(runs->front().id);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->summary.endReason, EndReason::InstrumentLost);
    EXPECT_TRUE(data->summary.endedUtc.has_value());
    const std::vector<RawReading> sent = sim.SentReadings();
    ASSERT_EQ(data->samples.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(data->samples[i].rawTau, sent[i].rawTau) << i;
        EXPECT_EQ(data->samples[i].rawD, sent[i].rawD) << i;
    }
}

TEST(RecordArchive, NoArchiveLeavesTheArchiveUntouched) {
    TempDir dir;
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    const RecordedRun run = RunRecord(dir, sim.SlavePath(), {"--no-archive"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "data" / "Velk" / "runs.sqlite"));
}

} // namespace
