// SPDX-License-Identifier: GPL-3.0-or-later
// Runs through the whole window against the simulated instrument on a pseudo-terminal: what
// Start does to unsaved points and to the document's name, the number fields, the status line
// and a connect that must not freeze the window.

#include "AnalysisPanel.h"
#include "Chart.h"
#include "Conversion.h"
#include "FakeClock.h"
#include "InstrumentSimulator.h"
#include "MainFrame.h"
#include "PlotView.h"
#include "PortTestSupport.h"
#include "Protocol.h"
#include "RunControl.h"
#include "ScriptedPrompts.h"
#include "SerialPort.h"
#include "Settings.h"
#include "SetupDlg.h"
#include "StatusPanel.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

class FrameRunTest : public ::testing::Test {
  protected:
    QTemporaryDir m_dir;
    ScriptedPrompts m_prompts;
    FakeClock m_clock;
    std::unique_ptr<CInstrumentSimulator> m_sim;
    std::unique_ptr<CMainFrame> m_frame;

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
        g_serialPort.SetSettleTime(0);
        g_serialPort.SetReadTimeouts(kAnsweringPeerTimeouts);
        NewFrame();
    }

    void TearDown() override {
        if (m_frame) {
            View()->OnDisconnect();
        }
        m_frame.reset();
        g_serialPort.Close();
        g_serialPort.SetPortOverrides({});
        g_serialPort.SetReadTimeouts({});
        m_sim.reset();
    }

    void NewFrame() {
        m_frame.reset();
        m_frame = std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>());
        View()->SetRunClock(&m_clock);
        View()->m_settings.m_comPort = 0;
        View()->m_settings.m_t0 = 0; // 5-second runs
        m_frame->InitialUpdateView();
    }

    void StartSim(SimOptions options = {}) {
        m_sim = std::make_unique<CInstrumentSimulator>(options);
        ASSERT_TRUE(m_sim->Start());
        RouteCom1(g_serialPort, m_sim->SlavePath());
    }

    CVelkView* View() const { return m_frame->GetView(); }
    CVelkDoc& Doc() const { return *m_frame->GetDocument(); }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(View()->Control(id)); }
    QString Status() const { return m_frame->StatusPanel()->Text(); }

    void Connect() {
        View()->OnConnect();
        ASSERT_TRUE(View()->Run().IsConnected())
            << (m_prompts.asked.empty() ? "" : m_prompts.asked.back().text.toStdString());
    }

    // One tick after the instrument's reading is in (a bounded real-time wait for the pty).
    void Tick() {
        m_clock.now += kTickMs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (View()->Run().IsMeasuring() && g_serialPort.BytesWaiting() < kReadingBytes &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        View()->OnTimer();
    }

    void RunToTheEnd() {
        for (int i = 0; i < 100 && View()->Run().IsMeasuring(); ++i) {
            Tick();
        }
        ASSERT_FALSE(View()->Run().IsMeasuring());
    }

    // Unsaved points of an earlier run, bound to a file that holds other points.
    QString UnsavedPointsOf(const QString& name) {
        const QString path = m_dir.filePath(name);
        Doc().m_count = 1;
        Doc().m_d[0] = 1.0;
        Doc().m_tau[0] = 2.0;
        std::string error;
        EXPECT_TRUE(Doc().OnSaveDocument(path.toStdString(), &error)) << error;
        Doc().m_tau[0] = 3.0;
        Doc().SetModifiedFlag(true);
        return path;
    }

    static QByteArray Bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Runs the event loop until done() or 10 s; true when done() came true.
    static bool SpinUntil(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }
};

// Start replaced unsaved points without asking. Now it asks as Open and New do: Yes saves
// first (a failed or cancelled save starts nothing), No discards, Cancel starts nothing.
TEST_F(FrameRunTest, StartAsksTheSaveQuestionFirst) {
    StartSim();
    struct Case {
        const char* name;
        int reply;
        bool bound;     // the points belong to a file, so Yes saves without a dialog
        bool saveFails; // the file's folder is gone by then
        bool started;
        bool fileHoldsNewPoints;
    };
    const Case cases[] = {
        {"cancel", IDCANCEL, true, false, false, false},
        {"no", IDNO, true, false, true, false},
        {"yes saves", IDYES, true, false, true, true},
        {"yes, save fails", IDYES, true, true, false, false},
        {"yes, save as cancelled", IDYES, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewFrame();
        Connect();
        QDir(m_dir.path()).mkpath("sub");
        const QString path = UnsavedPointsOf(QStringLiteral("sub/run.csv"));
        const QByteArray before = Bytes(path);
        if (!c.bound) {
            Doc().OnNewDocument();
            Doc().SetModifiedFlag(true);
            m_prompts.saveNames = {QString()};
        }
        if (c.saveFails) {
            ASSERT_TRUE(QDir(m_dir.filePath("sub")).removeRecursively());
        }
        m_prompts.asked.clear();
        m_prompts.replies = {c.reply};

        View()->OnStart();

        ASSERT_FALSE(m_prompts.asked.empty());
        EXPECT_EQ(m_prompts.asked[0].text.toStdString(),
                  c.bound ? "Save changes to run.csv?" : "Save changes to Untitled?");
        EXPECT_EQ(m_prompts.asked[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(View()->Run().IsMeasuring(), c.started);
        if (!c.started) {
            EXPECT_EQ(Doc().m_count, 1) << "the unsaved points must still be there";
            EXPECT_EQ(Doc().m_tau[0], 3.0);
            EXPECT_TRUE(Doc().IsModified());
        }
        if (!c.saveFails) {
            EXPECT_EQ(Bytes(path) != before, c.fileHoldsNewPoints);
        }
        // The reading the Start asked for is still on its way. The next case reopens the port
        // without the settling wait that would drain it, so, landing late, it would be read as
        // the answer to that case's handshake: it must be in before the line is let go.
        if (c.started) {
            EXPECT_TRUE(WaitUntilWaiting(g_serialPort, kReadingBytes));
        }
        m_prompts.replies = {IDYES}; // the stop question
        View()->OnStop();
        View()->OnDisconnect();
        m_prompts.saveNames.clear();
    }
}

// After File > Open, a new run kept the file's name and Ctrl+S overwrote the file with the run.
// The run makes the document "Untitled"; Save asks for a name, suggesting a .csv file in the
// folder used last, also after a restart.
TEST_F(FrameRunTest, ARunIsUntitledAndSaveAsSuggestsTheLastFolder) {
    StartSim();
    QDir(m_dir.path()).mkpath("lab");
    const QString opened = m_dir.filePath("lab/old.txt");
    {
        QFile f(opened);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1,2\r\n");
    }
    ASSERT_TRUE(m_frame->OpenDocumentFile(opened));
    Connect();
    View()->OnStart();
    ASSERT_TRUE(View()->Run().IsMeasuring());
    EXPECT_EQ(m_frame->windowTitle(), "Untitled - Velk");
    RunToTheEnd();

    const QString newName = m_dir.filePath("lab/new.csv");
    m_prompts.saveNames = {newName};
    m_frame->m_saveAction->trigger();
    EXPECT_EQ(m_prompts.saveSuggestions,
              std::vector<QString>({QDir(m_dir.filePath("lab")).filePath("Untitled.csv")}));
    EXPECT_EQ(Bytes(opened), QByteArray("1,2\r\n")) << "the opened file was overwritten";
    EXPECT_TRUE(QFile::exists(newName));
    EXPECT_EQ(m_frame->windowTitle(), "new.csv - Velk");

    // The folder outlives the program.
    NewFrame();
    Doc().SetModifiedFlag(true);
    m_prompts.saveSuggestions.clear();
    m_prompts.saveNames = {QString()};
    EXPECT_FALSE(m_frame->OnFileSave());
    EXPECT_EQ(m_prompts.saveSuggestions,
              std::vector<QString>({QDir(m_dir.filePath("lab")).filePath("Untitled.csv")}));
}

// "0,5" in T0 was read as 0, so a 35-second run became a 5-second one. The whole text is the
// number, with '.' or ','; anything else gets the field's message and the field selected.
TEST_F(FrameRunTest, NumberFieldsTakeACommaAndRefuseTrailingText) {
    StartSim();
    Connect();
    struct Case {
        int field;
        const char* text;
        double expected; // -1: refused
    };
    const Case cases[] = {
        {IDC_T0, "0,5", 0.5},          {IDC_T0, " 0.25 ", 0.25}, {IDC_T1, "1,5", 1.5},
        {IDC_D_PERCENT, "12,5", 12.5}, {IDC_T0, "0,5 min", -1},  {IDC_T2, "0.5x", -1},
        {IDC_T1, "1.000,5", -1},       {IDC_D_PERCENT, "", -1},
    };
    View()->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        View()->WriteForm();
        Edit(c.field)->setText(QString::fromLatin1(c.text));
        m_prompts.asked.clear();
        const bool read = View()->ReadForm();
        EXPECT_EQ(read, c.expected >= 0);
        if (read) {
            const RunSettings& s = View()->m_settings;
            const double got = c.field == IDC_T0   ? s.m_t0
                               : c.field == IDC_T1 ? s.m_t1
                               : c.field == IDC_T2 ? s.m_t2
                                                   : s.m_dPercent;
            EXPECT_EQ(got, c.expected);
            EXPECT_TRUE(m_prompts.asked.empty());
        } else {
            ASSERT_EQ(m_prompts.asked.size(), 1u);
            EXPECT_EQ(m_prompts.asked[0].text, "Please enter a number.");
            EXPECT_EQ(Edit(c.field)->selectedText(), Edit(c.field)->text());
        }
    }
    // A run started with T0 "0,5" lasts 35 s.
    View()->m_settings.m_t1 = 0;
    View()->m_settings.m_t2 = 0;
    View()->WriteForm();
    Edit(IDC_T0)->setText("0,5");
    View()->OnStart();
    ASSERT_TRUE(View()->Run().IsMeasuring());
    EXPECT_EQ(View()->Run().PlannedEnd() - View()->Run().StartClock(), 35000);
}

// The status line: the connection, then the run's time, count and latest sample with units,
// then the run's summary; a menu's prompt still covers it.
TEST_F(FrameRunTest, StatusLineFollowsConnectionRunAndItsEnd) {
    StartSim();
    m_frame->show();
    EXPECT_EQ(Status(), "Not connected");
    Connect();
    const QString connected =
        QStringLiteral("Connected to COM1 (%1)").arg(QString::fromStdString(m_sim->SlavePath()));
    EXPECT_EQ(Status(), connected);

    View()->OnStart();
    EXPECT_EQ(Status(), "0:00 of 0:05 · 0 samples");
    for (int i = 0; i < 4; ++i) {
        Tick();
    }
    const CRunControl& run = View()->Run();
    const QString latest = QStringLiteral("D %1 1/s, τ %2 Pa, τ/D %3 Pa·s")
                               .arg(QString::number(run.Samples()[3].d, 'g', 4),
                                    QString::number(run.Samples()[3].tau, 'g', 4),
                                    QString::number(run.Samples()[3].ratio, 'g', 4));
    EXPECT_EQ(Status(), "0:01 of 0:05 · 4 samples · " + latest);

    // A menu's prompt covers the line while shown, and gives it back.
    QStatusBar* bar = m_frame->statusBar();
    bar->showMessage(m_frame->m_saveAction->statusTip());
    EXPECT_FALSE(m_frame->StatusPanel()->isVisible());
    bar->clearMessage();
    EXPECT_TRUE(m_frame->StatusPanel()->isVisible());

    RunToTheEnd();
    // The run's end reason and counts replace the progress.
    EXPECT_TRUE(View()->RunEndSummaryText().startsWith("Run complete after 5"));
    EXPECT_EQ(Status(), connected + " · " + View()->RunEndSummaryText());
    m_frame->ShowRunSummary("Run ended early: the instrument stopped answering");
    EXPECT_EQ(Status(), connected + " · Run ended early: the instrument stopped answering");
    View()->OnDisconnect();
    EXPECT_TRUE(Status().startsWith("Not connected"));
}

// Every tick of a run laid the whole window out again: the status line's new text asked the
// status bar for room, and a panel's new reading asked the side column, and both passed it up
// to the main window. Only a change of what a panel needs (the analysis's rows after its first
// fit) may still do so.
TEST_F(FrameRunTest, ARunsTicksDoNotLayTheWindowOutAgain) {
    class CLayoutCount final : public QObject {
      public:
        int count = 0;

      protected:
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::LayoutRequest ? 1 : 0;
            return false;
        }
    } layouts;
    StartSim();
    m_frame->show();
    Connect();
    View()->OnStart();
    QApplication::processEvents();
    m_frame->installEventFilter(&layouts);
    constexpr int kTicks = 12;
    for (int i = 0; i < kTicks && View()->Run().IsMeasuring(); ++i) {
        Tick();
        QApplication::processEvents();
    }
    m_frame->removeEventFilter(&layouts);
    EXPECT_EQ(View()->Run().SampleCount(), kTicks);
    EXPECT_LE(layouts.count, 2);
    m_prompts.replies = {IDYES};
    View()->OnStop();
}

// A reading the range cut off showed in the status line at its converted value (τ -3.186 Pa,
// τ/D -0.9655 Pa·s) while the plot marked it out of range. The line says so instead.
TEST_F(FrameRunTest, StatusLineSaysAReadingWasOutOfRange) {
    SimOptions clipped;
    clipped.clipAfterReadings = 2;
    StartSim(clipped);
    Connect();
    View()->OnStart();
    for (int i = 0; i < 4; ++i) {
        Tick();
    }
    const RunSample& last = View()->Run().Samples().back();
    ASSERT_EQ(last.flags, kTauOutOfRange);
    EXPECT_EQ(Status(), QStringLiteral("0:01 of 0:05 · 4 samples · D %1 1/s, τ out of range")
                            .arg(QString::number(last.d, 'g', 4)));
    m_prompts.replies = {IDYES};
    View()->OnStop();
}

// At rest the instrument's D is noise of a fraction of a count, and the status line showed
// τ/D -1.429e+04 Pa·s from it. Below one count of D there is no τ/D to show.
TEST(RunStatusText, NoViscosityFromRestNoise) {
    RunStatusFacts facts;
    facts.connected = facts.measuring = true;
    facts.samples = 53;
    facts.elapsedMs = 15000;
    facts.totalMs = 20000;
    facts.d = -5.607e-5;
    facts.tau = 0.8013;
    facts.ratio = facts.tau / facts.d;
    facts.dResolution = DCountStep(0);
    EXPECT_EQ(RunStatusText(facts), QStringLiteral("0:15 of 0:20 · 53 samples · D -5.607e-05 "
                                                   "1/s, τ 0.8013 Pa"));
    facts.d = 2.0;
    facts.tau = 0.8;
    facts.ratio = facts.tau / facts.d;
    EXPECT_EQ(RunStatusText(facts),
              QStringLiteral("0:15 of 0:20 · 53 samples · D 2 1/s, τ 0.8 Pa, τ/D 0.4 Pa·s"));
}

// A silent instrument froze the window for seconds during Connect and clicks were lost. The
// handshake runs on a worker now: the event loop keeps going, "Connecting to COM1…" shows
// with a Cancel button, Connect and Options wait, and the results are those of before.
TEST_F(FrameRunTest, ConnectKeepsTheWindowAliveAndCanBeCancelled) {
    SimOptions silent;
    silent.silent = true;
    StartSim(silent);
    // No answer is coming: waiting long for one only slows the test.
    g_serialPort.SetReadTimeouts({200, 0, 0});
    m_frame->show();
    QPushButton* cancel = m_frame->StatusPanel()->CancelButton();

    int ticks = 0;
    QTimer heartbeat;
    // The status line is redrawn while the worker holds the port: it once read the port's
    // state there, racing the worker (ThreadSanitizer shows it).
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        ++ticks;
        m_frame->StatusPanel()->Refresh();
    });
    heartbeat.start(5);

    // Not cancelled: the same message as the blocking connect gave.
    m_frame->m_connectAction->trigger();
    EXPECT_TRUE(View()->IsConnecting());
    EXPECT_EQ(Status(), QStringLiteral("Connecting to COM1…"));
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_FALSE(m_frame->m_connectAction->isEnabled());
    EXPECT_FALSE(m_frame->m_disconnectAction->isEnabled());
    EXPECT_FALSE(m_frame->m_optionsAction->isEnabled());
    ASSERT_TRUE(SpinUntil([&] { return !View()->IsConnecting(); }));
    EXPECT_GT(ticks, 3) << "the event loop stood still during the connect";
    EXPECT_EQ(m_prompts.Texts(), std::vector<QString>{QString::fromLatin1(kMsgCommError)});
    EXPECT_FALSE(View()->Run().IsConnected());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(m_frame->m_connectAction->isEnabled());

    // Cancelled: the window is back at once, no message comes, the port is let go.
    m_prompts.asked.clear();
    m_frame->m_connectAction->trigger();
    ASSERT_TRUE(View()->IsConnecting());
    cancel->click();
    EXPECT_FALSE(View()->IsConnecting());
    EXPECT_EQ(Status(), "Not connected");
    EXPECT_FALSE(cancel->isVisible());
    ASSERT_TRUE(SpinUntil([&] { return m_frame->m_connectAction->isEnabled(); }));
    EXPECT_TRUE(m_prompts.asked.empty());
    EXPECT_FALSE(View()->Run().IsConnected());
    EXPECT_FALSE(g_serialPort.IsOpen());

    // A answering instrument connects as before, and runs.
    g_serialPort.Close();
    g_serialPort.SetReadTimeouts(kAnsweringPeerTimeouts);
    StartSim();
    m_frame->m_connectAction->trigger();
    ASSERT_TRUE(SpinUntil([&] { return View()->Run().IsConnected(); }));
    EXPECT_TRUE(m_prompts.asked.empty());
    EXPECT_TRUE(View()->IsTimerRunning());
    EXPECT_TRUE(m_frame->m_disconnectAction->isEnabled());
    EXPECT_TRUE(Status().startsWith("Connected to COM1 ("));
    View()->OnStart();
    EXPECT_TRUE(View()->Run().IsMeasuring());
}

// Saving over a read-only file replaced it silently. Now the user is asked first: No keeps the
// file and the document unsaved; Yes replaces it.
TEST_F(FrameRunTest, ReadOnlyFileIsReplacedOnlyAfterAsking) {
    const QString path = UnsavedPointsOf(QStringLiteral("locked.csv"));
    const QByteArray before = Bytes(path);
    ASSERT_TRUE(
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    for (int reply : {IDNO, IDYES}) {
        SCOPED_TRACE(reply);
        m_prompts.asked.clear();
        m_prompts.replies = {reply};
        EXPECT_EQ(m_frame->OnFileSave(), reply == IDYES);
        ASSERT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_EQ(m_prompts.asked[0].buttons, MsgButtons::YesNo);
        EXPECT_TRUE(m_prompts.asked[0].text.contains("read-only"));
        EXPECT_EQ(Bytes(path) == before, reply == IDNO);
        EXPECT_EQ(Doc().IsModified(), reply == IDNO);
    }
}

// The lock-key indicators polled the display four times a second while nothing happened.
TEST_F(FrameRunTest, NothingTicksWhileIdle) {
    m_frame->show();
    for (QTimer* timer : m_frame->findChildren<QTimer*>()) {
        EXPECT_FALSE(timer->isActive()) << timer->interval() << " ms";
    }
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
}

// File > New kept the old curve, its fit and the last run's line in the status bar, and Ctrl+S
// then saved the old curve under the new name; the trackbar brought it back, too. Open kept the
// last run's status line.
TEST_F(FrameRunTest, NewAndOpenLeaveNothingOfTheLastRun) {
    StartSim();
    m_frame->show();
    Connect();
    View()->OnStart();
    RunToTheEnd();
    ASSERT_GT(Doc().m_count, 0);
    ASSERT_TRUE(Status().contains("Run complete"));

    m_prompts.replies = {IDNO}; // the run's points are not kept
    ASSERT_TRUE(m_frame->OnFileNew());
    EXPECT_EQ(Doc().m_count, 0);
    EXPECT_EQ(View()->AnalysisPanel()->Analysis().points, 0);
    EXPECT_TRUE(View()->FitCurve().d.empty());
    EXPECT_FALSE(Status().contains("Run")) << Status().toStdString();
    View()->OnReductionReleased();
    EXPECT_EQ(Doc().m_count, 0) << "the trackbar thinned the old run back in";
    const QString saved = m_dir.filePath("after-new.csv");
    m_prompts.saveNames = {saved};
    m_frame->m_saveAction->trigger();
    EXPECT_EQ(FileBytes(saved), QByteArray());

    View()->OnStart();
    RunToTheEnd();
    ASSERT_TRUE(Status().contains("Run complete"));
    const QString file = m_dir.filePath("other.csv");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1,2\r\n");
    }
    m_prompts.replies = {IDNO};
    ASSERT_TRUE(m_frame->OpenDocumentFile(file));
    EXPECT_FALSE(Status().contains("Run")) << Status().toStdString();
    EXPECT_TRUE(Status().startsWith("Connected to COM1")) << Status().toStdString();
}

// After a hang-up the status said "Connected" and Start recorded an empty run on the dead line.
// The port is closed, the status says the instrument was lost, and a new Connect is the way on.
TEST_F(FrameRunTest, LostInstrumentClosesThePortAndStartWaitsForConnect) {
    SimOptions options;
    options.hangUpAfterReadings = 3;
    StartSim(options);
    m_frame->show();
    Connect();
    View()->OnStart();
    RunToTheEnd();
    EXPECT_FALSE(g_serialPort.IsOpen());
    EXPECT_TRUE(Status().startsWith("Instrument lost on COM1: connect again to go on"))
        << Status().toStdString();
    EXPECT_TRUE(m_frame->m_connectAction->isEnabled());
    EXPECT_FALSE(m_frame->m_disconnectAction->isEnabled());
    EXPECT_FALSE(View()->Control(IDC_START)->isEnabled());
    const int samples = View()->Run().SampleCount();
    View()->OnStart();
    EXPECT_FALSE(View()->Run().IsMeasuring());
    EXPECT_EQ(View()->Run().SampleCount(), samples);

    // Plugged in again.
    m_sim.reset();
    StartSim();
    Connect();
    EXPECT_TRUE(Status().startsWith("Connected to COM1")) << Status().toStdString();
}

// Options took a new port while connected and relabelled the open link with it. The change is
// refused while connected, with the reason, and taken once disconnected. The dialog is answered
// while it is open, as the operator answers it.
TEST_F(FrameRunTest, PortChangeWhileConnectedIsRefusedWithTheReason) {
    StartSim();
    m_frame->show();
    Connect();
    const auto choosePort = [](int index) {
        QTimer::singleShot(0, [index] {
            auto* dlg = qobject_cast<CSetupDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->PortList()->setCurrentIndex(index);
            dlg->OkButton()->click();
        });
    };
    choosePort(2);
    m_frame->m_optionsAction->trigger();
    EXPECT_EQ(View()->m_settings.m_comPort, 0);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_TRUE(m_prompts.asked[0].text.contains("Disconnect first"))
        << m_prompts.asked[0].text.toStdString();
    EXPECT_TRUE(Status().startsWith("Connected to COM1")) << Status().toStdString();

    View()->OnDisconnect();
    choosePort(2);
    m_frame->m_optionsAction->trigger();
    EXPECT_EQ(View()->m_settings.m_comPort, 2);
    EXPECT_EQ(m_prompts.asked.size(), 1u);
}

// Closing during a run asked the save question and then "Would you like to exit?". It asks one
// question now, and ends the run as stopped before the window goes.
TEST_F(FrameRunTest, ClosingDuringARunAsksOnceAndEndsTheRun) {
    StartSim();
    m_frame->show();
    Connect();
    View()->OnStart();
    Tick();
    Tick();
    m_prompts.replies = {IDCANCEL};
    EXPECT_FALSE(m_frame->close());
    EXPECT_TRUE(View()->Run().IsMeasuring());
    m_prompts.replies = {IDNO};
    EXPECT_TRUE(m_frame->close());
    EXPECT_FALSE(View()->Run().IsMeasuring());
    EXPECT_EQ(View()->Run().LastRun().reason, RunEndReason::Stopped);
    ASSERT_EQ(m_prompts.asked.size(), 2u);
    for (const AskedMessage& asked : m_prompts.asked) {
        EXPECT_EQ(asked.buttons, MsgButtons::YesNoCancel);
        EXPECT_TRUE(asked.text.startsWith("A run is in progress.")) << asked.text.toStdString();
    }
}

// Every user saw the missing "to" in the stop question.
TEST_F(FrameRunTest, StopAsksInPlainEnglish) {
    StartSim();
    m_frame->show();
    Connect();
    View()->OnStart();
    Tick();
    m_prompts.replies = {IDNO};
    View()->OnStop();
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].text, "Would you like to stop the measurement?");
    EXPECT_TRUE(View()->Run().IsMeasuring());
}

// A newcomer's first window had an empty white box for a plot and an Analysis panel that said
// "cannot fit: no points". The plot shows its axes with what to do next, and the panel waits.
TEST_F(FrameRunTest, FirstWindowShowsEmptyAxesWithAHintAndAQuietAnalysis) {
    m_frame->show();
    const auto note = [this] {
        View()->PlotView()->grab();
        const CChart* chart = View()->PlotView()->Plot().Chart();
        return chart ? QString::fromStdString(chart->m_note) : QStringLiteral("(no axes)");
    };
    EXPECT_EQ(note(), "Tools > Connect, then Start.");
    for (const AnalysisRow& row : View()->AnalysisPanel()->Rows()) {
        EXPECT_EQ(row.text.find("cannot fit"), std::string::npos) << row.text;
    }
    EXPECT_EQ(View()->AnalysisPanel()->Table()->rowCount(), 0);
    StartSim();
    Connect();
    EXPECT_EQ(note(), "Press Start to record a run.");
}

} // namespace
