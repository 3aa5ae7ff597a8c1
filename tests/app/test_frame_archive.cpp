#include "AnalysisPanel.h"
#include "ArchiveController.h"
#include "ArchiveStore.h"
#include "Conversion.h"
#include "FakeClock.h"
#include "InstrumentSimulator.h"
#include "MainFrame.h"
#include "PortTestSupport.h"
#include "RunExport.h"
#include "RunsDlg.h"
#include "SampleDetails.h"
#include "ScriptedPrompts.h"
#include "SerialPort.h"
#include "Settings.h"
#include "StatusPanel.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>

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

    QStringList Samples(CRunsDlg& dlg) {
        QStringList list;
        for (int r = 0; r < dlg.Model().rowCount(); ++r) {
            list << dlg.Model().Run(r).info.sample;
        }
        return list;
    }
};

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

TEST_F(FrameArchiveTest, ExportWritesWhatSaveWroteAndDeleteAsksFirst) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const qint64 id = StoreRun(store, "syrup", 3, 200);
    CRunsDlg dlg(store);
    const QString exported = m_dir.filePath("exported.txt");
    m_prompts.saveNames.push_back(exported);
    ASSERT_TRUE(dlg.OnExport());
    EXPECT_EQ(m_prompts.saveSuggestions.back(), "syrup");
    // What the form saved at the end of this run: thinned with the run's own thresholds.
    const auto run = store.LoadRun(id);
    ASSERT_TRUE(run.has_value());
    auto doc = std::make_unique<CVelkDoc>();
    ThinRun(*run, 2.0, 2.0, *doc);
    const QString saved = m_dir.filePath("saved.txt");
    std::string error;
    ASSERT_TRUE(doc->OnSaveDocument(saved.toStdString(), &error)) << error;
    EXPECT_EQ(ReadFile(exported), ReadFile(saved));

    m_prompts.replies = {IDNO, IDYES};
    EXPECT_FALSE(dlg.OnDelete());
    EXPECT_EQ(dlg.Model().rowCount(), 1);
    EXPECT_TRUE(dlg.OnDelete());
    EXPECT_EQ(dlg.Model().rowCount(), 0);
    EXPECT_FALSE(store.FindRun(id).has_value());
    ASSERT_EQ(m_prompts.asked.size(), 2u);
    EXPECT_EQ(m_prompts.asked[0].buttons, MsgButtons::YesNo);
}

// Unlike an opened data file, an opened run keeps all its samples: the trackbar thins them
// again, and what it shows is the run thinned with the form's thresholds, not the stored ones.
TEST_F(FrameArchiveTest, OpenedRunIsThinnedAgainByTheTrackbar) {
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(ArchivePath()));
        StoreRun(store, "syrup", 3, 400);
    }
    m_frame->EnableArchive({ArchivePath(), {}});
    QString error;
    auto store = m_frame->Archive()->OpenLocalStore(error);
    ASSERT_TRUE(store) << error.toStdString();
    CRunsDlg dlg(*store);
    QObject::connect(&dlg, &CRunsDlg::runOpened, m_frame.get(), &CMainFrame::OpenArchivedRun);
    dlg.OnOpen();
    const auto run = store->LoadRun(dlg.Model().Run(0).id);
    ASSERT_TRUE(run.has_value());

    CVelkView& view = *m_frame->GetView();
    CVelkDoc& doc = *m_frame->GetDocument();
    EXPECT_FALSE(doc.m_pointsFromFile);
    EXPECT_EQ(view.Run().m_sampleCount, 400);
    auto expected = std::make_unique<CVelkDoc>();
    ThinRun(*run, view.m_settings.m_dThreshold, view.m_settings.m_tauThreshold, *expected);
    EXPECT_EQ(Points(doc), Points(*expected));
    // The analysis beside the plot is of the opened run, not of the empty document before it.
    EXPECT_EQ(view.AnalysisPanel()->Analysis().points, doc.m_count);

    qobject_cast<QSlider*>(view.Control(IDC_REDUCTION))->setValue(100);
    view.OnReductionReleased();
    ThinRun(*run, 5.0, 5.0, *expected);
    EXPECT_EQ(Points(doc), Points(*expected));
    EXPECT_LT(doc.m_count, 400);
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
    EXPECT_EQ(m_frame->GetView()->Run().m_sampleCount, 60);
}

// A whole run through the form against the simulator: what the archive kept, thinned, is the
// file File > Save wrote, byte for byte; and it carries the sample details of the panel.
TEST_F(FrameArchiveTest, FormRunArchivedSamplesGiveTheSavedFile) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    RouteCom1(g_serialPort, sim.SlavePath());
    g_serialPort.SetSettleTime(0);
    g_serialPort.SetReadTimeouts({50, 0, 0});
    FakeClock clock;
    CVelkView& view = *m_frame->GetView();
    view.SetRunClock(&clock);
    view.m_settings.m_comPort = 0;
    view.m_settings.m_t0 = 0;
    view.m_settings.m_t1 = 0;
    view.m_settings.m_t2 = 0;
    view.WriteForm();

    m_frame->EnableArchive({ArchivePath(), {}});
    auto* panel = m_frame->findChild<CSampleDetailsPanel*>();
    ASSERT_NE(panel, nullptr);
    panel->SampleEdit()->setText("batch 9");
    panel->OperatorEdit()->setText("Kim");

    view.OnConnect();
    ASSERT_TRUE(view.Run().m_connected);
    view.OnStart();
    ASSERT_TRUE(view.Run().m_measuring);
    // The sample shows beside the run's live values; a status-bar message once hid those.
    auto* recording = m_frame->statusBar()->findChild<QLabel*>("recordingLabel");
    ASSERT_NE(recording, nullptr);
    EXPECT_TRUE(recording->text().contains("batch 9"));
    EXPECT_FALSE(recording->isHidden());
    EXPECT_FALSE(m_frame->StatusPanel()->isHidden());
    while (view.Run().m_measuring) {
        clock.now += kTickMs;
        if (clock.now < view.Run().m_endClock) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (g_serialPort.BytesWaiting() < kReadingBytes &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        view.OnTimer();
    }
    EXPECT_TRUE(recording->isHidden()) << "the run has ended";
    view.OnDisconnect();
    g_serialPort.SetPortOverrides({});
    const QString saved = m_dir.filePath("saved.txt");
    m_prompts.saveNames.push_back(saved);
    ASSERT_TRUE(m_frame->OnFileSaveAs());
    m_frame->Archive()->Recorder().Flush();

    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs && runs->size() == 1u);
    const auto run = store.LoadRun(runs->front().id);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->summary.info.sample, "batch 9");
    EXPECT_EQ(run->summary.info.operatorName, "Kim");
    EXPECT_EQ(run->summary.endReason, EndReason::Time);
    ASSERT_EQ(static_cast<int>(run->samples.size()), view.Run().m_sampleCount);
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

} // namespace
