// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnalysisPanel.h"
#include "ArchiveController.h"
#include "ArchiveOptionsDlg.h"
#include "ArchiveStore.h"
#include "AutoExportProfile.h"
#include "Conversion.h"
#include "FakeClock.h"
#include "InstrumentSimulator.h"
#include "MainFrame.h"
#include "PlotView.h"
#include "PortTestSupport.h"
#include "ReportCommands.h"
#include "RunDocument.h"
#include "RunExport.h"
#include "RunsDlg.h"
#include "SampleDetails.h"
#include "ScriptedPrompts.h"
#include "SerialPort.h"
#include "Settings.h"
#include "SetupDlg.h"
#include "StatusPanel.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The points a document holds, as one comparable list.
std::vector<double> Points(const CVelkDoc& doc) {
    std::vector<double> points;
    for (int i = 0; i < doc.m_count; ++i) {
        points.insert(points.end(), {doc.m_d[i], doc.m_tau[i], doc.m_ratio[i]});
    }
    return points;
}

// The frame with its archive in a private folder, and a few stored runs to list.
class FrameArchiveTest : public ::testing::Test {
  protected:
    QTemporaryDir m_dir;
    ScriptedPrompts m_prompts;
    std::unique_ptr<CMainFrame> m_frame;

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
        m_frame = std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>());
    }
    void TearDown() override { m_frame.reset(); }

    QString ArchivePath() const { return m_dir.filePath("runs.sqlite"); }

    // The frame's archive holding one run of 400 samples ("syrup"), opened for a Runs window.
    std::unique_ptr<CArchiveStore> ArchiveWithSyrupRun() {
        {
            CArchiveStore store;
            if (!store.OpenLocal(ArchivePath())) {
                return nullptr;
            }
            StoreRun(store, "syrup", 3, 400);
        }
        m_frame->EnableArchive({ArchivePath(), {}});
        QString error;
        auto store = m_frame->Archive()->OpenLocalStore(error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }

    // A stored run of n readings walking up the scale, started on day in December 2026.
    qint64 StoreRun(CArchiveStore& store, const QString& sample, int day, int n,
                    bool ended = true) {
        RunInfo info;
        info.startedUtc = QDateTime(QDate(2026, 12, day), QTime(9, 0), Qt::UTC);
        info.head = 1;
        info.tauRange = 1;
        info.dThreshold = 2.0;
        info.tauThreshold = 2.0;
        info.sample = sample;
        info.operatorName = "Dana";
        info.port = "COM1";
        const auto id = store.InsertRun(info);
        EXPECT_TRUE(id.has_value());
        std::vector<ArchivedSample> samples;
        for (int i = 0; i < n; ++i) {
            const auto rawTau = static_cast<std::uint16_t>(32800 + 37 * i + (i % 7) * 11);
            const auto rawD = static_cast<std::uint16_t>(32800 + 41 * i);
            const Sample s = ConvertReading(rawTau, rawD, 1, 1, 0);
            samples.push_back({i, 300 * i, rawTau, rawD, s.d, s.tau, s.ratio, 0});
        }
        EXPECT_TRUE(store.AppendSamples(*id, samples));
        if (ended) {
            EXPECT_TRUE(store.EndRun(*id, info.startedUtc.addMSecs(300 * n), EndReason::Time));
        }
        return *id;
    }

    // A run of t0 minutes started through the form against sim on COM1, with the archive on and
    // "batch 9" by "Kim" in the Sample panel; clock is the run's clock.
    void StartFormRun(const CInstrumentSimulator& sim, FakeClock& clock, double t0) {
        RouteCom1(g_serialPort, sim.SlavePath());
        g_serialPort.SetSettleTime(0);
        g_serialPort.SetReadTimeouts(kAnsweringPeerTimeouts);
        CVelkView& view = *m_frame->GetView();
        view.SetRunClock(&clock);
        view.m_settings.m_comPort = 0;
        view.m_settings.m_t0 = t0;
        view.m_settings.m_t1 = 0;
        view.m_settings.m_t2 = 0;
        view.WriteForm();

        m_frame->EnableArchive({ArchivePath(), {}});
        auto* panel = m_frame->findChild<CSampleDetailsPanel*>();
        ASSERT_NE(panel, nullptr);
        panel->SampleEdit()->setText("batch 9");
        panel->OperatorEdit()->setText("Kim");
        view.OnConnect();
        ASSERT_TRUE(view.Run().IsConnected());
        view.OnStart();
    }

    // Ticks until the run ends, each reading a tick after the last, except lateTick's, 4 s late;
    // every tick waits until the instrument's answer is there (or the line is gone).
    void TickToTheEnd(FakeClock& clock, int lateTick = -1) {
        CVelkView& view = *m_frame->GetView();
        for (int tick = 0; view.Run().IsMeasuring() && tick < 10000; ++tick) {
            clock.now += tick == lateTick ? 4000 : kTickMs;
            if (clock.now < view.Run().PlannedEnd()) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (g_serialPort.BytesWaiting() < kReadingBytes && !g_serialPort.IsHungUp() &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            view.OnTimer();
        }
    }

    // The one run the archive holds, with its samples; nullopt unless there is exactly one.
    std::optional<RunData> OnlyRun() const {
        CArchiveStore store;
        const auto runs = store.OpenLocal(ArchivePath()) ? store.ListRuns() : std::nullopt;
        if (!runs || runs->size() != 1u) {
            return std::nullopt;
        }
        return store.LoadRun(runs->front().id);
    }

    QStringList Samples(CRunsDlg& dlg) {
        QStringList list;
        for (int r = 0; r < dlg.Model().rowCount(); ++r) {
            list << dlg.Model().Run(r).info.sample;
        }
        return list;
    }
};

// The program's start opens the archive once its window is on the screen. Put off to a paint
// that never came, or never opened, it would keep no run at all.
TEST_F(FrameArchiveTest, ArchiveOpenedAfterTheFirstPaintKeepsTheRun) {
    m_frame->EnableArchive({ArchivePath(), {}}, CMainFrame::ArchiveStart::AfterFirstPaint);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(ArchivePath())) << "opened before the window was shown";
    m_frame->show();
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
    }
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 0.0);
    TickToTheEnd(clock);
    m_frame->GetView()->OnDisconnect();
    g_serialPort.SetPortOverrides({});
    m_frame->Archive()->Recorder().Flush();
    const std::optional<RunData> run = OnlyRun();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->summary.info.sample, "batch 9");
    EXPECT_FALSE(run->samples.empty());
}

TEST_F(FrameArchiveTest, RunsWindowListsNewestFirstAndFilters) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    StoreRun(store, "batch 7 syrup", 3, 20);
    StoreRun(store, "ketchup", 10, 20);
    StoreRun(store, "batch 8 syrup", 12, 20);
    CRunsDlg dlg(store);
    EXPECT_EQ(Samples(dlg), QStringList({"batch 8 syrup", "ketchup", "batch 7 syrup"}));
    EXPECT_EQ(dlg.Model().data(dlg.Model().index(0, CRunsModel::kHead)).toString(),
              "ME-30 tau x10 D x1");
    EXPECT_EQ(dlg.Model().data(dlg.Model().index(0, CRunsModel::kPoints)).toInt(), 20);
    EXPECT_EQ(dlg.Model().data(dlg.Model().index(0, CRunsModel::kDuration)).toString(), "0:06");

    dlg.FilterEdit()->setText("SYRUP");
    EXPECT_EQ(Samples(dlg), QStringList({"batch 8 syrup", "batch 7 syrup"}));
    // Both days included: the 12th's run started at 09:00 must not fall off the end.
    dlg.FromEdit()->setDate(QDate(2026, 12, 4));
    dlg.UntilEdit()->setDate(QDate(2026, 12, 12));
    dlg.DateCheck()->setChecked(true);
    EXPECT_EQ(Samples(dlg), QStringList({"batch 8 syrup"}));
    dlg.FilterEdit()->clear();
    EXPECT_EQ(Samples(dlg), QStringList({"batch 8 syrup", "ketchup"}));
}

// A big archive opens on its newest page of runs; scrolling down brings the rest, each run once
// and in the list's order, as the whole list would have shown them.
TEST_F(FrameArchiveTest, RunsWindowFetchesRowsAsTheyAreScrolledTo) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const int total = 2 * CRunsModel::kPageRows + 10;
    store.Database().transaction();
    for (int n = 0; n < total; ++n) {
        RunInfo info;
        // Pairs of runs share a start, so that page edges fall between equal times.
        info.startedUtc = QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC).addSecs(n / 2);
        info.sample = QStringLiteral("run %1").arg(n);
        ASSERT_TRUE(store.InsertRun(info)) << store.LastError().toStdString();
    }
    store.Database().commit();
    CRunsDlg dlg(store);
    EXPECT_EQ(dlg.Model().rowCount(), CRunsModel::kPageRows) << "the first page only";
    dlg.show();
    for (int i = 0; i < 10 && dlg.Model().canFetchMore({}); ++i) {
        dlg.View()->scrollToBottom();
        QApplication::processEvents();
    }
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs.has_value());
    QStringList want;
    for (const RunSummary& run : *runs) {
        want << run.info.sample;
    }
    EXPECT_EQ(Samples(dlg), want);
    EXPECT_FALSE(dlg.Model().canFetchMore({}));
}

// A QC lab looks for the failed batches: the verdict a method gave each run is a column, and
// the list filters on it.
TEST_F(FrameArchiveTest, RunsWindowShowsAndFiltersTheVerdict) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    StoreRun(store, "batch 1", 3, 20);
    StoreRun(store, "batch 2", 4, 20);
    StoreRun(store, "batch 3", 5, 20);
    MethodError error;
    std::optional<Method> method = MethodFromJson(
        R"({"name": "Release", "version": 1,
            "results": [{"name": "eta", "type": "viscosity_at", "d": 1, "low": 0}]})",
        error);
    ASSERT_TRUE(method) << error.Text();
    ASSERT_TRUE(store.StoreMethod(*method));
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs && runs->size() == 3u);
    MethodResults fail;
    fail.pass = false;
    MethodResults pass;
    ASSERT_TRUE(store.StoreResults((*runs)[0].id, *method, fail)); // batch 3
    ASSERT_TRUE(store.StoreResults((*runs)[2].id, *method, pass)); // batch 1
    CRunsDlg dlg(store);
    const auto verdict = [&](int row) {
        return dlg.Model().data(dlg.Model().index(row, CRunsModel::kVerdict)).toString();
    };
    EXPECT_EQ(verdict(0), "FAIL");
    EXPECT_EQ(verdict(1), "");
    EXPECT_EQ(verdict(2), "PASS");
    const struct {
        int index;
        QStringList samples;
    } cases[] = {{1, {"batch 1"}},
                 {2, {"batch 3"}},
                 {3, {"batch 2"}},
                 {0, {"batch 3", "batch 2", "batch 1"}}};
    for (const auto& c : cases) {
        dlg.VerdictCombo()->setCurrentIndex(c.index);
        EXPECT_EQ(Samples(dlg), c.samples) << c.index;
    }
}

// The Runs window's other exports: the run document reads back to the archived readings, and
// the LIMS table starts with its header; each is proposed under its own extension.
TEST_F(FrameArchiveTest, ExportsTheRunDocumentAndTheLimsTable) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const qint64 id = StoreRun(store, "syrup", 3, 200);
    CRunsDlg dlg(store);
    const QString json = m_dir.filePath("syrup.json");
    const QString lims = m_dir.filePath("syrup.lims.csv");
    m_prompts.saveNames = {json, lims};
    ASSERT_TRUE(dlg.OnExport(RunExportKind::RunDocument));
    EXPECT_EQ(m_prompts.saveSuggestions.back(), "syrup.json");
    ASSERT_TRUE(dlg.OnExport(RunExportKind::LimsCsv));
    EXPECT_EQ(m_prompts.saveSuggestions.back(), "syrup.lims.csv");
    ExchangeError error;
    const std::optional<RunDocument> document =
        RunDocumentFromJson(ReadFile(json).toStdString(), error);
    ASSERT_TRUE(document) << error.Text();
    const RunData run = *store.LoadRun(id);
    ASSERT_EQ(document->run.samples.size(), run.samples.size());
    EXPECT_EQ(document->run.samples.back().rawD, run.samples.back().rawD);
    EXPECT_EQ(document->run.summary.info.uid, run.summary.info.uid);
    EXPECT_TRUE(ReadFile(lims).startsWith(kLimsCsvHeader));
}

TEST_F(FrameArchiveTest, ExportWritesWhatSaveWroteAndRetireAsksWhy) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const qint64 id = StoreRun(store, "syrup", 3, 200);
    CRunsDlg dlg(store);
    const QString exported = m_dir.filePath("exported.txt");
    m_prompts.saveNames.push_back(exported);
    ASSERT_TRUE(dlg.OnExport());
    // The data file's extension is proposed with the name, as File > Save proposes it.
    EXPECT_EQ(m_prompts.saveSuggestions.back(), "syrup.csv");
    // What the form saved at the end of this run: thinned with the run's own thresholds.
    const auto run = store.LoadRun(id);
    ASSERT_TRUE(run.has_value());
    auto doc = std::make_unique<CVelkDoc>();
    ThinRun(*run, 2.0, 2.0, *doc);
    const QString saved = m_dir.filePath("saved.txt");
    std::string error;
    ASSERT_TRUE(doc->OnSaveDocument(saved.toStdString(), &error)) << error;
    EXPECT_EQ(ReadFile(exported), ReadFile(saved));

    // Retire asks why; a cancel or an empty reason retires nothing. A retired run leaves the
    // list, keeps its readings, and comes back with "Show retired".
    m_prompts.texts = {std::nullopt, QString("  "), QString("sample mislabelled")};
    EXPECT_FALSE(dlg.OnRetire());
    EXPECT_EQ(dlg.Model().rowCount(), 1);
    EXPECT_FALSE(dlg.OnRetire());
    EXPECT_EQ(m_prompts.asked.back().text, "The run was not retired.");
    EXPECT_TRUE(dlg.OnRetire());
    EXPECT_EQ(dlg.Model().rowCount(), 0);
    EXPECT_EQ(store.LoadSamples(id)->size(), 200u);
    dlg.ShowRetiredCheck()->setChecked(true);
    ASSERT_EQ(dlg.Model().rowCount(), 1);
    EXPECT_THAT(
        dlg.Model().data(dlg.Model().index(0, CRunsModel::kWarnings)).toString().toStdString(),
        ::testing::HasSubstr("retired"));
    const auto trail = store.LoadAudit(store.FindRun(id)->info.uid);
    // The export above is on the trail too, with the file's hash.
    ASSERT_TRUE(trail && trail->size() == 2u);
    EXPECT_EQ(trail->front().action, "exported");
    EXPECT_EQ(trail->front().field, exported.toStdString());
    EXPECT_EQ(trail->back().action, "retired");
    EXPECT_EQ(trail->back().reason, "sample mislabelled");
}

// Unlike an opened data file, an opened run keeps all its samples: the trackbar thins them
// again, and what it shows is the run thinned with the form's thresholds, not the stored ones.
TEST_F(FrameArchiveTest, OpenedRunIsThinnedAgainByTheTrackbar) {
    const auto store = ArchiveWithSyrupRun();
    ASSERT_TRUE(store);
    CRunsDlg dlg(*store);
    QObject::connect(&dlg, &CRunsDlg::runOpened, m_frame.get(), &CMainFrame::OpenArchivedRun);
    dlg.OnOpen();
    const auto run = store->LoadRun(dlg.Model().Run(0).id);
    ASSERT_TRUE(run.has_value());

    CVelkView& view = *m_frame->GetView();
    CVelkDoc& doc = *m_frame->GetDocument();
    EXPECT_FALSE(doc.m_pointsFromFile);
    EXPECT_EQ(view.Run().SampleCount(), 400);
    auto expected = std::make_unique<CVelkDoc>();
    ThinRun(*run, view.m_settings.m_dThreshold, view.m_settings.m_tauThreshold, *expected);
    EXPECT_EQ(Points(doc), Points(*expected));
    // The analysis beside the plot is of every sample of the opened run, not of the empty
    // document before it, nor of the thinned points.
    EXPECT_EQ(view.AnalysisPanel()->Analysis().points, 400);

    qobject_cast<QSlider*>(view.Control(IDC_REDUCTION))->setValue(100);
    view.OnReductionReleased();
    ThinRun(*run, 5.0, 5.0, *expected);
    EXPECT_EQ(Points(doc), Points(*expected));
    EXPECT_LT(doc.m_count, 400);
    EXPECT_EQ(view.AnalysisPanel()->Analysis().points, 400);
}

// Compare from the Runs window puts an archived run beside the form's points without touching
// the document: the points its saved file holds, named by its sample.
TEST_F(FrameArchiveTest, ComparedRunIsAnOverlayOfItsSavedPoints) {
    const auto store = ArchiveWithSyrupRun();
    ASSERT_TRUE(store);
    CRunsDlg dlg(*store);
    QObject::connect(&dlg, &CRunsDlg::runCompared, m_frame.get(), &CMainFrame::CompareArchivedRun);
    dlg.OnCompare();
    const auto run = store->LoadRun(dlg.Model().Run(0).id);
    ASSERT_TRUE(run.has_value());

    EXPECT_EQ(m_frame->GetDocument()->m_count, 0) << "the document is not the compared run";
    const auto& overlays = m_frame->GetView()->PlotView()->Plot().Overlays();
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].name, "syrup");
    auto saved = std::make_unique<CVelkDoc>();
    ThinRun(*run, run->summary.info.dThreshold, run->summary.info.tauThreshold, *saved);
    EXPECT_EQ(overlays[0].d, std::vector<double>(saved->m_d, saved->m_d + saved->m_count));
    EXPECT_EQ(overlays[0].tau, std::vector<double>(saved->m_tau, saved->m_tau + saved->m_count));
}

// An opened run's samples replace the last run's in run control; its out-of-range marks must be
// its own, not those left from a clipped run before it, or clean points are drawn as cut off.
TEST_F(FrameArchiveTest, OpenedRunCarriesItsOwnOutOfRangeMarks) {
    const auto store = ArchiveWithSyrupRun();
    ASSERT_TRUE(store);
    // A clipped run before it, every reading cut off.
    std::vector<RunSample> clipped(400);
    for (RunSample& s : clipped) {
        s.flags = kTauOutOfRange;
    }
    ASSERT_TRUE(m_frame->GetView()->Run().LoadRun(clipped));
    CRunsDlg dlg(*store);
    QObject::connect(&dlg, &CRunsDlg::runOpened, m_frame.get(), &CMainFrame::OpenArchivedRun);
    dlg.OnOpen();
    const CVelkDoc& doc = *m_frame->GetDocument();
    ASSERT_GT(doc.m_count, 0);
    for (int i = 0; i < doc.m_count; ++i) {
        EXPECT_EQ(doc.m_flags[i], 0) << i;
    }
}

TEST_F(FrameArchiveTest, InterruptedRunIsOfferedAtStartAndOpensOnYes) {
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(ArchivePath()));
        StoreRun(store, "older", 3, 50, false);
        StoreRun(store, "newest", 4, 60, false);
    }
    m_prompts.replies = {IDYES};
    m_frame->EnableArchive({ArchivePath(), {}});
    // The question arrives through the recorder's signal, queued to this thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_prompts.asked.empty() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(m_frame->GetView()->Run().SampleCount(), 60);
}

// The automatic export at a run's end: a folder that cannot be written (a share away) is a
// warning in the status bar and the file waits; the run is archived all the same and the next
// try writes the whole document.
TEST_F(FrameArchiveTest, AutomaticExportToAFolderAwayWarnsAndRetries) {
    const QString share = m_dir.filePath("share");
    {
        auto profile = OpenProfile();
        AutoExportSettings settings;
        settings.folder = share.toStdString();
        settings.formats = {ExportFormat::Json};
        StoreAutoExportSettings(*profile, settings);
    }
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 0.0);
    std::vector<QString> warnings;
    QObject::connect(m_frame->Archive(), &CArchiveController::exportWarning,
                     [&](const QString& text) { warnings.push_back(text); });
    TickToTheEnd(clock);
    m_frame->GetView()->OnDisconnect();
    g_serialPort.SetPortOverrides({});
    m_frame->Archive()->Recorder().Flush();
    QCoreApplication::processEvents();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains(share)) << warnings[0].toStdString();
    EXPECT_TRUE(m_frame->statusBar()->currentMessage().contains("tried again later"));
    EXPECT_EQ(m_frame->Archive()->PendingExports(), 1u);
    const std::optional<RunData> run = OnlyRun();
    ASSERT_TRUE(run.has_value());

    ASSERT_TRUE(QDir().mkpath(share));
    m_frame->Archive()->RetryExports();
    EXPECT_EQ(m_frame->Archive()->PendingExports(), 0u);
    const QString file = share + "/batch 9_" + run->summary.info.startedUtc.toString("yyyy-MM-dd") +
                         "_" + QString::number(run->summary.id) + ".json";
    ExchangeError error;
    const std::optional<RunDocument> document =
        RunDocumentFromJson(ReadFile(file).toStdString(), error);
    ASSERT_TRUE(document) << file.toStdString() << ": " << error.Text();
    EXPECT_EQ(document->run.summary.info.uid, run->summary.info.uid);
    EXPECT_EQ(document->run.samples.size(), run->samples.size());
}

// Files an earlier session could not write are owed still: Velk, started again, tries them at
// once, says how many wait, and writes each from the archive once the folder is back.
TEST_F(FrameArchiveTest, PendingExportsOfAnEarlierSessionAreRetriedAtStart) {
    QString uid;
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(ArchivePath()));
        const std::optional<RunSummary> run = store.FindRun(StoreRun(store, "syrup", 3, 40));
        ASSERT_TRUE(run.has_value());
        uid = run->info.uid;
    }
    const QString share = m_dir.filePath("share");
    const QString file = share + "/syrup.json";
    QFile state(m_dir.filePath("pending-exports.json"));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write(QStringLiteral(R"({"pending": [{"uid": "%1", "format": "json", "path": "%2"}]})")
                    .arg(uid, file)
                    .toUtf8());
    state.close();

    m_frame->EnableArchive({ArchivePath(), {}});
    std::vector<QString> warnings;
    QObject::connect(m_frame->Archive(), &CArchiveController::exportWarning,
                     [&](const QString& text) { warnings.push_back(text); });
    EXPECT_EQ(m_frame->Archive()->PendingExports(), 1u);
    QCoreApplication::processEvents();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].contains(file)) << warnings[0].toStdString();
    EXPECT_TRUE(
        m_frame->statusBar()->currentMessage().contains("1 automatic export file(s) pending"))
        << m_frame->statusBar()->currentMessage().toStdString();

    ASSERT_TRUE(QDir().mkpath(share));
    m_frame->Archive()->RetryExports();
    EXPECT_EQ(m_frame->Archive()->PendingExports(), 0u);
    ExchangeError error;
    const std::optional<RunDocument> document =
        RunDocumentFromJson(ReadFile(file).toStdString(), error);
    ASSERT_TRUE(document) << file.toStdString() << ": " << error.Text();
    EXPECT_EQ(document->run.summary.info.uid, uid);
    EXPECT_EQ(document->run.samples.size(), 40u);
    EXPECT_FALSE(ReadFile(m_dir.filePath("pending-exports.json")).contains(uid.toUtf8()));
}

// Options > Archive keeps the automatic export in the profile; a folder without a format is
// refused rather than kept as an export that writes nothing.
TEST_F(FrameArchiveTest, ArchiveOptionsSetTheAutomaticExport) {
    m_frame->EnableArchive({ArchivePath(), {}});
    const QString share = m_dir.filePath("share");
    bool refusedStayedOpen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CArchiveOptionsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(dlg->ExportFolderEdit()->text().isEmpty());
        EXPECT_EQ(dlg->ExportPatternEdit()->text(), "{sample}_{date}_{id}");
        dlg->ExportFolderEdit()->setText(share);
        dlg->OkButton()->click();
        refusedStayedOpen = dlg->isVisible();
        dlg->ExportLimsCheck()->setChecked(true);
        dlg->ExportPatternEdit()->setText("{method}_{sample}");
        if (const char* shot = std::getenv("VELK_SCREENSHOT")) {
            dlg->ExportFolderEdit()->setText("/mnt/lims/inbox");
            dlg->ExportJsonCheck()->setChecked(true);
            EXPECT_TRUE(dlg->grab().save(QString::fromLocal8Bit(shot)));
            dlg->ExportFolderEdit()->setText(share);
            dlg->ExportJsonCheck()->setChecked(false);
        }
        dlg->OkButton()->click();
    });
    m_frame->Archive()->EditOptions(m_frame.get());
    EXPECT_TRUE(refusedStayedOpen);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_TRUE(m_prompts.asked[0].text.contains("formats"))
        << m_prompts.asked[0].text.toStdString();
    auto profile = OpenProfile();
    const AutoExportSettings settings = LoadAutoExportSettings(*profile);
    EXPECT_EQ(settings.folder, share.toStdString());
    EXPECT_EQ(settings.formats, std::vector<ExportFormat>{ExportFormat::LimsCsv});
    EXPECT_EQ(settings.pattern, "{method}_{sample}");
}

// A whole run through the form against the simulator: what the archive kept, thinned, is the
// file File > Save wrote, byte for byte; and it carries the sample details of the panel.
TEST_F(FrameArchiveTest, FormRunArchivedSamplesGiveTheSavedFile) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 0.0);
    CVelkView& view = *m_frame->GetView();
    ASSERT_TRUE(view.Run().IsMeasuring());
    // The sample shows beside the run's live values; a status-bar message once hid those.
    auto* recording = m_frame->statusBar()->findChild<QLabel*>("recordingLabel");
    ASSERT_NE(recording, nullptr);
    EXPECT_TRUE(recording->text().contains("batch 9"));
    EXPECT_FALSE(recording->isHidden());
    EXPECT_FALSE(m_frame->StatusPanel()->isHidden());
    TickToTheEnd(clock);
    EXPECT_TRUE(recording->isHidden()) << "the run has ended";
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    const QString saved = m_dir.filePath("saved.txt");
    m_prompts.saveNames.push_back(saved);
    ASSERT_TRUE(m_frame->OnFileSaveAs());
    m_frame->Archive()->Recorder().Flush();

    const std::optional<RunData> run = OnlyRun();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->summary.info.sample, "batch 9");
    EXPECT_EQ(run->summary.info.operatorName, "Kim");
    EXPECT_EQ(run->summary.endReason, EndReason::Time);
    ASSERT_EQ(static_cast<int>(run->samples.size()), view.Run().SampleCount());
    const std::vector<RawReading> sent = sim.SentReadings();
    for (std::size_t i = 0; i < run->samples.size(); ++i) {
        EXPECT_EQ(run->samples[i].rawTau, sent[i].rawTau) << i;
        EXPECT_EQ(run->samples[i].rawD, sent[i].rawD) << i;
        EXPECT_EQ(run->samples[i].tMs, kTickMs * static_cast<int>(i + 1)) << i;
    }
    const QString exported = m_dir.filePath("exported.txt");
    std::string error;
    ASSERT_TRUE(ExportRun(*run, run->summary.info.dThreshold, run->summary.info.tauThreshold,
                          exported.toStdString(), error))
        << error;
    EXPECT_EQ(ReadFile(exported), ReadFile(saved));
    // The operator is remembered for the next run.
    auto profile = OpenProfile();
    EXPECT_EQ(LoadArchiveSettings(*profile).operatorName, "Kim");
}

// A 17.2 s run was archived as 29 s, its report inventing a 12.1 s gap: the run's end was
// stamped when the archive heard of it, after the end-of-run message had been closed. The end
// is the moment run control ends the run; every observer has it before any message shows.
TEST_F(FrameArchiveTest, ArchivedEndIsWhenTheRunEndedNotWhenItsMessageClosed) {
    SimOptions options;
    options.clipAfterReadings = 3; // out of range: the run's end brings a message
    CInstrumentSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 0.0);
    CVelkView& view = *m_frame->GetView();
    ASSERT_TRUE(view.Run().IsMeasuring());
    auto* recording = m_frame->statusBar()->findChild<QLabel*>("recordingLabel");
    ASSERT_NE(recording, nullptr);
    bool archiveHadTheEnd = false;
    m_prompts.whileOpen = [&](const AskedMessage&) {
        archiveHadTheEnd = recording->isHidden() && !view.Run().IsMeasuring();
        // The operator reads it for 12 s while the timer goes on ticking.
        for (int i = 0; i < 40; ++i) {
            clock.now += kTickMs;
            view.OnTimer();
        }
    };
    TickToTheEnd(clock);
    m_prompts.whileOpen = nullptr;
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_TRUE(m_prompts.asked[0].text.contains("out of range"));
    EXPECT_TRUE(archiveHadTheEnd) << "the message showed before the archive was told";
    const RunEnd end = view.Run().LastRun();
    EXPECT_GE(end.lengthMs, 5000);
    EXPECT_LT(end.lengthMs, 5000 + kTickMs);
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    m_frame->Archive()->Recorder().Flush();

    const std::optional<RunData> run = OnlyRun();
    ASSERT_TRUE(run.has_value());
    ASSERT_TRUE(run->summary.endedUtc.has_value());
    EXPECT_EQ(run->summary.info.startedUtc.msecsTo(*run->summary.endedUtc), end.lengthMs);
    // The stored run tells what run control told: no gap before its end.
    const ReportModel report = ArchivedRunReport(*run);
    for (const std::string& warning : report.warnings) {
        EXPECT_EQ(warning.find("No reading came"), std::string::npos) << warning;
    }
}

// Closing the window during a run left the run open in the archive, to be offered later as a
// crashed run. Closing asks first; Cancel keeps the window and the run, No ends the run as
// stopped without saving its points, and the archive has its end.
TEST_F(FrameArchiveTest, ClosingDuringARunAsksThenStopsIt) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 1.0);
    CVelkView& view = *m_frame->GetView();
    m_frame->show();
    for (int i = 0; i < 5; ++i) {
        clock.now += kTickMs;
        ASSERT_TRUE(WaitUntilWaiting(g_serialPort, kReadingBytes));
        view.OnTimer();
    }
    ASSERT_EQ(view.Run().SampleCount(), 5);

    m_prompts.replies = {IDCANCEL};
    EXPECT_FALSE(m_frame->close());
    EXPECT_TRUE(view.Run().IsMeasuring());
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].buttons, MsgButtons::YesNoCancel);

    clock.now += 700;
    const std::int64_t closedAt = clock.now;
    // Stop without saving the run's points, and exit: one question.
    m_prompts.replies = {IDNO};
    EXPECT_TRUE(m_frame->close());
    EXPECT_TRUE(m_prompts.replies.empty());
    EXPECT_FALSE(view.Run().IsMeasuring());
    EXPECT_EQ(view.Run().LastRun().reason, RunEndReason::Stopped);
    EXPECT_EQ(view.Run().LastRun().endClock, closedAt);
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    m_frame->Archive()->Recorder().Flush();

    const std::optional<RunData> run = OnlyRun();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->summary.endReason, EndReason::Stopped);
    ASSERT_TRUE(run->summary.endedUtc.has_value());
    EXPECT_EQ(run->summary.info.startedUtc.msecsTo(*run->summary.endedUtc),
              closedAt - view.Run().StartClock());
    EXPECT_EQ(static_cast<int>(run->samples.size()), 5);
}

// File > Report of a run, right after it and again after opening it from the Runs window,
// offers the run's own sample details and shows how it ended with each warning: the operator
// files the page, so a run cut short by the instrument or clipped by its range must say so.
TEST_F(FrameArchiveTest, ReportOfARunCarriesItsDetailsEndAndWarnings) {
    SimOptions options;
    options.clipAfterReadings = 3;
    options.hangUpAfterReadings = 8;
    CInstrumentSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 1.0);
    CVelkView& view = *m_frame->GetView();
    auto* panel = m_frame->findChild<CSampleDetailsPanel*>();
    ASSERT_NE(panel, nullptr);
    // The fifth reading comes 4 s late: a gap the report must name.
    TickToTheEnd(clock, 4);
    ASSERT_FALSE(view.Run().IsMeasuring());
    ASSERT_EQ(view.Run().LastRun().reason, RunEndReason::InstrumentLost);
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    m_frame->Archive()->Recorder().Flush();

    std::vector<ReportChoice> offered;
    m_frame->m_reportCommands->m_askChoice = [&offered](QWidget*, bool, ReportChoice& choice) {
        offered.push_back(choice);
        return true;
    };
    const auto report = [this](const char* name) {
        const QString pdf = m_dir.filePath(name);
        m_prompts.saveNames.push_back(pdf);
        EXPECT_TRUE(m_frame->m_reportCommands->OnFileReport());
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromUtf8(p.readAllStandardOutput()).simplified();
    };
    const QStringList warnings{"Instrument lost after", "The instrument stopped answering after",
                               "were out of range in Tau", "Choose a larger Tau range.",
                               "No reading came for 4 s from 1.2 s into the run."};

    const QString afterRun = report("after-run.pdf");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].sample, "batch 9");
    EXPECT_EQ(offered[0].operatorName, "Kim");
    for (const QString& says : warnings) {
        EXPECT_TRUE(afterRun.contains(says)) << says.toStdString() << "\n"
                                             << afterRun.toStdString();
    }

    // The panel moves on to the next sample; the opened run keeps its own.
    panel->SampleEdit()->setText("batch 10");
    const std::optional<RunData> run = OnlyRun();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->summary.endReason, EndReason::InstrumentLost);
    m_prompts.replies.push_back(IDNO); // the recorded run is not saved as a file
    ASSERT_TRUE(m_frame->OpenArchivedRun(*run));
    const QString opened = report("opened.pdf");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1].sample, "batch 9");
    // The page names the run's source and its settings as recorded, not the form's.
    EXPECT_TRUE(opened.contains(QStringLiteral("Archived run"))) << opened.toStdString();
    EXPECT_TRUE(opened.contains(QString::fromStdString(sim.SlavePath()))) << opened.toStdString();
    for (const QString& says : warnings) {
        EXPECT_TRUE(opened.contains(says)) << says.toStdString() << "\n" << opened.toStdString();
    }
}

// Options > Archive...: a lab server is chosen by its connection string, and a password typed
// into it is said to be left out and never reaches Velk.conf; a string libpq cannot read is
// refused with its reason. The archive sends to the new server from the next run.
TEST_F(FrameArchiveTest, ArchiveOptionsKeepNoPasswordAndTakeEffect) {
    m_frame->EnableArchive({ArchivePath(), {}});
    bool refusedStayedOpen = false;
    QTimer::singleShot(0, [&] {
        auto* setup = qobject_cast<CSetupDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(setup, nullptr);
        ASSERT_NE(setup->ArchiveButton(), nullptr);
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<CArchiveOptionsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            EXPECT_TRUE(dlg->LocalButton()->isChecked());
            EXPECT_FALSE(dlg->ConninfoEdit()->isEnabled());
            dlg->ServerButton()->setChecked(true);
            dlg->ConninfoEdit()->setText("host=lab-db bogus=1");
            dlg->OkButton()->click();
            refusedStayedOpen = dlg->isVisible();
            dlg->ConninfoEdit()->setText("postgresql://ann:secret@127.0.0.1:1/velk");
            dlg->OkButton()->click();
        });
        setup->ArchiveButton()->click();
        setup->CancelButton()->click();
    });
    m_frame->GetView()->OnOptions();

    EXPECT_TRUE(refusedStayedOpen);
    ASSERT_GE(m_prompts.asked.size(), 2u);
    EXPECT_TRUE(m_prompts.asked[0].text.contains("cannot be read"))
        << m_prompts.asked[0].text.toStdString();
    EXPECT_TRUE(m_prompts.asked[1].text.contains("password was not stored"))
        << m_prompts.asked[1].text.toStdString();
    const QString kept = "user=ann dbname=velk host=127.0.0.1 port=1";
    EXPECT_EQ(m_frame->Archive()->Target().serverConninfo, kept);
    const QByteArray conf = ReadFile(ProfilePath());
    EXPECT_FALSE(conf.contains("secret")) << conf.toStdString();
    EXPECT_TRUE(conf.contains(kept.toUtf8())) << conf.toStdString();

    // Back to this computer only.
    QTimer::singleShot(0, [&] {
        auto* setup = qobject_cast<CSetupDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(setup, nullptr);
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<CArchiveOptionsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->ConninfoEdit()->text(), kept);
            dlg->LocalButton()->setChecked(true);
            dlg->OkButton()->click();
        });
        setup->ArchiveButton()->click();
        setup->OkButton()->click();
    });
    m_frame->GetView()->OnOptions();
    EXPECT_TRUE(m_frame->Archive()->Target().serverConninfo.isEmpty());
    auto profile = OpenProfile();
    EXPECT_TRUE(LoadArchiveSettings(*profile).serverConninfo.isEmpty());
}

// A server chosen while a run is recorded must not take the run away from where it started:
// the run ends in one archive, and the next run goes to the new target.
TEST_F(FrameArchiveTest, ArchiveTargetChosenDuringARunAppliesAfterIt) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 0.0);
    CVelkView& view = *m_frame->GetView();
    ASSERT_TRUE(view.Run().IsMeasuring());
    const QString server = "host=127.0.0.1 port=1 dbname=velk connect_timeout=1";
    m_frame->Archive()->SetServer(server);
    EXPECT_TRUE(m_frame->Archive()->Target().serverConninfo.isEmpty());
    TickToTheEnd(clock);
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    QCoreApplication::processEvents();
    EXPECT_EQ(m_frame->Archive()->Target().serverConninfo, server);
    // The run was written whole into the local archive before the recorder changed.
    const std::optional<RunData> run = OnlyRun();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->summary.endReason, EndReason::Time);
    EXPECT_EQ(static_cast<int>(run->samples.size()), view.Run().SampleCount());
}

// The Sample field kept its text after a run, so the next run was archived under the same
// sample. It is empty for the next run now (the operator stays), and Start with an empty Sample
// asks once for it, unless Options turned the question off.
TEST_F(FrameArchiveTest, SampleIsEmptyForTheNextRunAndStartAsksForIt) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 0.0);
    auto* panel = m_frame->findChild<CSampleDetailsPanel*>();
    panel->NotesEdit()->setPlainText("first batch");
    CVelkView& view = *m_frame->GetView();
    TickToTheEnd(clock);
    EXPECT_EQ(panel->SampleEdit()->text(), "");
    EXPECT_EQ(panel->NotesEdit()->toPlainText(), "");
    EXPECT_EQ(panel->OperatorEdit()->text(), "Kim");

    m_prompts.replies = {IDNO}; // the last run's points are not saved as a file
    m_prompts.texts = {QStringLiteral("batch 10")};
    view.OnStart();
    ASSERT_TRUE(view.Run().IsMeasuring());
    EXPECT_TRUE(m_prompts.texts.empty()) << "Start did not ask for the sample";
    TickToTheEnd(clock);

    // Options turns the question off, with the dialog answered while it is open.
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CSetupDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ASSERT_NE(dlg->AskForSampleCheck(), nullptr);
        EXPECT_TRUE(dlg->AskForSampleCheck()->isChecked());
        dlg->AskForSampleCheck()->setChecked(false);
        dlg->OkButton()->click();
    });
    m_frame->m_optionsAction->trigger();
    EXPECT_FALSE(LoadArchiveSettings(*OpenProfile()).askForSample);
    m_prompts.replies = {IDNO};
    view.OnStart();
    ASSERT_TRUE(view.Run().IsMeasuring());
    TickToTheEnd(clock);
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    m_frame->Archive()->Recorder().Flush();

    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs.has_value());
    QStringList samples;
    for (const RunSummary& run : *runs) {
        samples.prepend(run.info.sample);
        EXPECT_EQ(run.info.operatorName, "Kim");
    }
    EXPECT_EQ(samples, QStringList({"batch 9", "batch 10", ""}));
}

// After opening a data file or an archived run, the Sample panel and the Report dialog offered
// the previous run's sample. An opened run shows its own details, and a correction made in the
// Report dialog goes into the run in the archive.
TEST_F(FrameArchiveTest, OpenedRunShowsItsOwnDetailsAndTheirCorrectionIsStored) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(ArchivePath()));
        StoreRun(store, "syrup", 3, 50);
    }
    FakeClock clock;
    StartFormRun(sim, clock, 0.0);
    TickToTheEnd(clock);
    m_frame->GetView()->OnDisconnect();
    g_serialPort.SetPortOverrides({});
    auto* panel = m_frame->findChild<CSampleDetailsPanel*>();

    std::vector<ReportChoice> offered;
    QString correction;
    m_frame->m_reportCommands->m_askChoice = [&](QWidget*, bool, ReportChoice& choice) {
        offered.push_back(choice);
        if (!correction.isEmpty()) {
            choice.sample = correction;
        }
        return true;
    };
    const auto report = [this](const char* name) {
        m_prompts.saveNames.push_back(m_dir.filePath(name));
        EXPECT_TRUE(m_frame->m_reportCommands->OnFileReport());
    };
    report("recorded.pdf");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].sample, "batch 9");

    // A data file has no sample: none is offered, and the panel waits for the next run's.
    const QString file = m_dir.filePath("points.csv");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1,2\r\n2,3\r\n");
    }
    panel->SampleEdit()->setText("typed for later");
    m_prompts.replies = {IDNO};
    ASSERT_TRUE(m_frame->OpenDocumentFile(file));
    EXPECT_EQ(panel->SampleEdit()->text(), "");
    report("file.pdf");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1].sample, "");

    // An archived run: its own details in the panel and the dialog; a correction is stored.
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    std::optional<qint64> syrup;
    const auto listed = store.ListRuns();
    ASSERT_TRUE(listed.has_value());
    for (const RunSummary& run : *listed) {
        if (run.info.sample == "syrup") {
            syrup = run.id;
        }
    }
    ASSERT_TRUE(syrup.has_value());
    ASSERT_TRUE(m_frame->OpenArchivedRun(*store.LoadRun(*syrup)));
    EXPECT_EQ(panel->SampleEdit()->text(), "syrup");
    EXPECT_EQ(panel->OperatorEdit()->text(), "Dana");
    correction = "syrup, batch 3";
    // The correction of a recorded run asks why, and the audit trail keeps both values.
    m_prompts.texts.push_back(QString("batch number left out"));
    report("opened.pdf");
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[2].sample, "syrup");
    EXPECT_EQ(store.FindRun(*syrup)->info.sample, "syrup, batch 3");
    const auto trail = store.LoadAudit(store.FindRun(*syrup)->info.uid);
    ASSERT_TRUE(trail.has_value());
    ASSERT_FALSE(trail->empty());
    EXPECT_EQ(trail->front().field, "sample");
    EXPECT_EQ(trail->front().oldValue, "syrup");
    EXPECT_EQ(trail->front().newValue, "syrup, batch 3");
    EXPECT_EQ(trail->front().reason, "batch number left out");
    EXPECT_EQ(panel->SampleEdit()->text(), "syrup, batch 3");
    correction.clear();
    report("again.pdf");
    EXPECT_EQ(offered[3].sample, "syrup, batch 3");
}

// A correction made in the Report dialog reached only this computer's archive; with a lab server
// set up it now puts the run in the outbox, which sends it there (here the server does not
// answer: the run waits for it). Without a server nothing is queued.
TEST_F(FrameArchiveTest, CorrectedDetailsAreQueuedForTheLabServer) {
    qint64 id = 0;
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(ArchivePath()));
        id = StoreRun(store, "syrup", 3, 50);
    }
    m_frame->EnableArchive({ArchivePath(), {}});
    QString correction;
    m_frame->m_reportCommands->m_askChoice = [&](QWidget*, bool, ReportChoice& choice) {
        choice.sample = correction;
        return true;
    };
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server ? "with a server" : "this computer only");
        if (server) {
            m_frame->Archive()->SetServer("host=127.0.0.1 port=1 dbname=velk connect_timeout=1");
        }
        ASSERT_TRUE(m_frame->OpenArchivedRun(*store.LoadRun(id)));
        correction = server ? "syrup, batch 4" : "syrup, batch 3";
        // A correction of a recorded run asks why, with or without a server.
        const QString reason = server ? "batch 4, not 3" : "batch number left out";
        m_prompts.texts.push_back(reason);
        m_prompts.saveNames.push_back(m_dir.filePath(server ? "b.pdf" : "a.pdf"));
        ASSERT_TRUE(m_frame->m_reportCommands->OnFileReport());
        EXPECT_TRUE(m_prompts.texts.empty());
        const RunSummary run = *store.FindRun(id);
        EXPECT_EQ(run.info.sample, correction);
        const auto trail = store.LoadAudit(run.info.uid);
        ASSERT_TRUE(trail.has_value());
        const auto edited = std::find_if(trail->rbegin(), trail->rend(), [](const AuditEntry& e) {
            return e.action == audit::kDetailsEdited;
        });
        ASSERT_NE(edited, trail->rend());
        EXPECT_EQ(edited->newValue, correction.toStdString());
        EXPECT_EQ(edited->reason, reason.toStdString());
        ASSERT_TRUE(run.info.detailsUtc);
        EXPECT_LE(std::abs(run.info.detailsUtc->secsTo(QDateTime::currentDateTimeUtc())), 60);
        EXPECT_EQ(*store.Outbox(), server ? std::vector<qint64>{id} : std::vector<qint64>{});
    }
}

// While an archived run was open, the Sample panel could be edited, and what was typed there went
// to the next run, with the opened run's sample and operator. The panel shows the opened run's
// details read-only now (the Report and Export dialogs correct them), and the next run starts
// from its own: its sample asked for, the operator who was at the instrument before.
TEST_F(FrameArchiveTest, OpenedRunsDetailsAreReadOnlyAndStayOffTheNextRun) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    qint64 syrup = 0;
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(ArchivePath()));
        syrup = StoreRun(store, "syrup", 3, 50);
    }
    FakeClock clock;
    StartFormRun(sim, clock, 0.0); // "batch 9" by Kim
    TickToTheEnd(clock);
    CVelkView& view = *m_frame->GetView();
    auto* panel = m_frame->findChild<CSampleDetailsPanel*>();
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    m_prompts.replies = {IDNO}; // the recorded run's points are not saved as a file
    ASSERT_TRUE(m_frame->OpenArchivedRun(*store.LoadRun(syrup)));
    EXPECT_EQ(panel->SampleEdit()->text(), "syrup");
    EXPECT_EQ(panel->OperatorEdit()->text(), "Dana");
    EXPECT_TRUE(panel->SampleEdit()->isReadOnly());
    EXPECT_TRUE(panel->OperatorEdit()->isReadOnly());
    EXPECT_TRUE(panel->NotesEdit()->isReadOnly());

    // A cancelled question starts nothing, and the opened run's details stay shown.
    m_prompts.texts = {std::nullopt};
    view.OnStart();
    EXPECT_FALSE(view.Run().IsMeasuring());
    EXPECT_EQ(panel->SampleEdit()->text(), "syrup");
    EXPECT_TRUE(panel->SampleEdit()->isReadOnly());

    m_prompts.texts = {QStringLiteral("batch 11")};
    view.OnStart();
    ASSERT_TRUE(view.Run().IsMeasuring());
    EXPECT_TRUE(m_prompts.texts.empty()) << "Start did not ask for the new run's sample";
    EXPECT_EQ(panel->SampleEdit()->text(), "batch 11");
    EXPECT_EQ(panel->OperatorEdit()->text(), "Kim");
    TickToTheEnd(clock);
    EXPECT_FALSE(panel->SampleEdit()->isReadOnly());
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    m_frame->Archive()->Recorder().Flush();

    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 3u);
    EXPECT_EQ(runs->front().info.sample, "batch 11");
    EXPECT_EQ(runs->front().info.operatorName, "Kim");
    EXPECT_EQ(runs->front().info.notes, "");
    EXPECT_EQ(store.FindRun(syrup)->info.sample, "syrup");
    EXPECT_EQ(store.FindRun(syrup)->info.operatorName, "Dana");
}

// A Start that never got a reading was archived as a run of nothing. It is left out of the
// archive and the status line says the start failed.
TEST_F(FrameArchiveTest, StartWithoutAReadingIsNoArchivedRun) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    StartFormRun(sim, clock, 0.0);
    // Stopped before the first tick took a reading.
    m_prompts.replies = {IDYES};
    m_frame->GetView()->OnStop();
    ASSERT_FALSE(m_frame->GetView()->Run().IsMeasuring());
    ASSERT_EQ(m_frame->GetView()->Run().SampleCount(), 0);
    m_frame->GetView()->OnDisconnect();
    g_serialPort.SetPortOverrides({});
    m_frame->Archive()->Recorder().Flush();
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    EXPECT_TRUE(store.ListRuns()->empty());
    EXPECT_TRUE(m_frame->StatusPanel()->Text().contains("Start failed"))
        << m_frame->StatusPanel()->Text().toStdString();
}

// The tools take run ids, but the Runs window showed none; a run's problems showed only once
// it was opened, and then a lost instrument twice, in End and in Warnings; Compare closed the
// window after one run.
TEST_F(FrameArchiveTest, RunsWindowShowsIdsAndWarningsAndComparesMore) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const qint64 clean = StoreRun(store, "clean", 3, 20);
    const qint64 troubled = StoreRun(store, "troubled", 4, 20, false);
    {
        std::vector<ArchivedSample> more;
        for (int i = 20; i < 23; ++i) {
            // Clipped Tau, after a 5 s silence.
            more.push_back(
                {i, 6000 + 5000 + 300 * i, 65535, 33000, 1.0, 2.0, 2.0, kFlagTauOutOfRange});
        }
        ASSERT_TRUE(store.AppendSamples(troubled, more));
        ASSERT_TRUE(store.EndRun(troubled, QDateTime(QDate(2026, 12, 4), QTime(9, 1), Qt::UTC),
                                 EndReason::InstrumentLost));
    }
    m_frame->EnableArchive({ArchivePath(), {}});
    CRunsDlg dlg(store, m_frame.get());
    QObject::connect(&dlg, &CRunsDlg::runCompared, m_frame.get(), &CMainFrame::CompareArchivedRun);
    const CRunsModel& model = dlg.Model();
    const auto cell = [&model](int row, int column) {
        return model.data(model.index(row, column)).toString();
    };
    EXPECT_EQ(model.headerData(CRunsModel::kId, Qt::Horizontal).toString(), "ID");
    EXPECT_EQ(cell(0, CRunsModel::kId), QString::number(troubled));
    EXPECT_EQ(cell(1, CRunsModel::kId), QString::number(clean));
    // The lost instrument is the run's end, said once, in End.
    EXPECT_EQ(cell(0, CRunsModel::kEnd), "instrument lost");
    EXPECT_EQ(cell(0, CRunsModel::kWarnings), "3 out of range, 1 gap");
    EXPECT_EQ(cell(1, CRunsModel::kWarnings), "");

    dlg.show();
    dlg.View()->selectRow(0);
    dlg.OnCompare();
    dlg.View()->selectRow(1);
    dlg.OnCompare();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(m_frame->GetView()->PlotView()->Plot().Overlays().size(), 2u);
}

} // namespace
