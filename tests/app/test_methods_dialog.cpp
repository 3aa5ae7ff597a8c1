// SPDX-License-Identifier: GPL-3.0-or-later
// File > Methods... over the frame's archive: import, edit (a used version becomes the next
// one), export and New, with the form's Method chooser following; and a run taken by a method
// through the form, which names the method's version and keeps its results in the archive.

#include "AnalysisPanel.h"
#include "ArchiveController.h"
#include "ArchiveStore.h"
#include "FakeClock.h"
#include "InstrumentSimulator.h"
#include "MainFrame.h"
#include "MethodsDlg.h"
#include "PortTestSupport.h"
#include "SampleDetails.h"
#include "ScriptedPrompts.h"
#include "SerialPort.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

const char* const kPaintJson = R"({"name": "Paint A release", "version": 1,
 "instrument": {"head": "ME-30", "tau_range": 10, "d_range": 10,
                "t0": 0, "t1": 1, "t2": 0.5, "d_threshold": 1, "tau_threshold": 1},
 "analysis": {"segment": "up", "model": "herschel-bulkley", "objective": "absolute",
              "d_min": 1, "d_max": 500},
 "results": [
   {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s", "low": 380, "high": 450},
   {"name": "loop", "type": "loop_area_percent", "high": 15}]})";

Method Parse(const std::string& json) {
    MethodError error;
    std::optional<Method> method = MethodFromJson(json, error);
    EXPECT_TRUE(method) << error.Text();
    return method.value_or(Method{});
}

class MethodsDialogTest : public ::testing::Test {
  protected:
    QTemporaryDir m_dir;
    ScriptedPrompts m_prompts;
    std::unique_ptr<CMainFrame> m_frame;

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
        m_frame = std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>());
        m_frame->EnableArchive({ArchivePath(), {}});
        // The recorder's thread makes a new archive's tables; a store opened meanwhile could
        // find them half made.
        m_frame->Archive()->Recorder().Flush();
    }
    void TearDown() override {
        m_frame.reset();
        g_serialPort.Close();
        g_serialPort.SetPortOverrides({});
    }

    QString ArchivePath() const { return m_dir.filePath("runs.sqlite"); }
    CVelkView& View() const { return *m_frame->GetView(); }
    // The last message shown, for a failure's account.
    std::string Told() const {
        return m_prompts.asked.empty() ? std::string() : m_prompts.asked.back().text.toStdString();
    }

    QString WriteFile(const char* name, const std::string& text) const {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        std::ofstream(path.toStdString(), std::ios::binary) << text;
        return path;
    }

    CMethodsDlg& OpenMethods() {
        m_frame->OnFileMethods();
        CMethodsDlg* dlg = m_frame->MethodsDialog();
        EXPECT_NE(dlg, nullptr);
        EXPECT_TRUE(dlg->isVisible()) << "it stays open beside the form";
        return *dlg;
    }

    QStringList Chooser() const {
        QStringList items;
        for (int i = 0; i < View().MethodList()->count(); ++i) {
            items << View().MethodList()->itemText(i);
        }
        return items;
    }

    // A run of the archive that names the method's version, as a run taken by it would.
    void MarkUsed(const Method& method) {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(ArchivePath()));
        RunInfo info;
        info.startedUtc = QDateTime::currentDateTimeUtc();
        info.methodUid = QString::fromStdString(method.uid);
        info.methodVersion = method.version;
        ASSERT_TRUE(store.InsertRun(info));
    }
};

// Guards the versions: an edit of a version no run has used replaces it, an edit of a used one
// is kept as the next version and leaves the used one as it was (its runs' results must keep
// pointing at what they were evaluated by), and the chooser offers the newest at once.
TEST_F(MethodsDialogTest, ImportEditExportAndAUsedVersionIsNeverChanged) {
    CMethodsDlg& dlg = OpenMethods();
    EXPECT_EQ(Chooser(), QStringList{"none"});

    m_prompts.openNames.push_back(WriteFile("paint.json", kPaintJson));
    dlg.OnImport();
    ASSERT_EQ(dlg.Methods().size(), 1u) << Told();
    const Method imported = dlg.Methods()[0];
    EXPECT_FALSE(imported.uid.empty());
    EXPECT_EQ(dlg.List()->item(0)->text(), QStringLiteral("Paint A release, version 1"));
    EXPECT_EQ(Chooser(), (QStringList{"none", "Paint A release (v1)"}));

    // Unused: the edit replaces version 1 and says nothing.
    dlg.m_edit = [](QWidget*, const std::string& json) -> std::optional<Method> {
        Method m = Parse(json);
        m.results[0].low = 390;
        return m;
    };
    dlg.List()->setCurrentRow(0);
    dlg.OnEdit();
    EXPECT_TRUE(m_prompts.asked.empty());
    ASSERT_EQ(dlg.Methods().size(), 1u);
    EXPECT_EQ(dlg.Methods()[0].version, 1);
    EXPECT_EQ(dlg.Methods()[0].results[0].low, 390);

    MarkUsed(dlg.Methods()[0]);
    dlg.Reload();
    EXPECT_EQ(dlg.List()->item(0)->text(),
              QStringLiteral("Paint A release, version 1 (used by runs)"));
    dlg.m_edit = [](QWidget*, const std::string& json) -> std::optional<Method> {
        Method m = Parse(json);
        m.results[0].high = 440;
        return m;
    };
    dlg.OnEdit();
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_TRUE(m_prompts.asked[0].text.contains("kept as version 2"))
        << m_prompts.asked[0].text.toStdString();
    ASSERT_EQ(dlg.Methods().size(), 1u);
    EXPECT_EQ(dlg.Methods()[0].version, 2);
    EXPECT_EQ(dlg.Methods()[0].uid, imported.uid);
    EXPECT_EQ(Chooser(), (QStringList{"none", "Paint A release (v2)"}));
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(ArchivePath()));
        const std::optional<Method> used =
            store.FindMethod(QString::fromStdString(imported.uid), 1);
        ASSERT_TRUE(used);
        EXPECT_EQ(used->results[0].low, 390);
        EXPECT_EQ(used->results[0].high, 450) << "the used version is as its runs saw it";
    }

    // Export writes the method as JSON that reads back to it.
    const QString exported = m_dir.filePath("out.json");
    m_prompts.saveNames.push_back(exported);
    dlg.OnExport();
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(MethodToJson(Parse(file.readAll().toStdString())), MethodToJson(dlg.Methods()[0]));

    if (const char* folder = std::getenv("VELK_SCREENSHOT_DIR")) {
        m_prompts.openNames.push_back(WriteFile("quick.json", R"({"name": "Couverture 70 % flow",
          "version": 3, "results": [{"name": "tau_5", "type": "stress_at", "d": 5}]})"));
        dlg.OnImport();
        dlg.List()->setCurrentRow(1);
        QApplication::processEvents();
        EXPECT_TRUE(dlg.grab().save(QString::fromLocal8Bit(folder) + "/methods-dialog.png"));
        CMethodEditDlg editor(MethodToJson(dlg.Methods()[1]));
        editor.show();
        QApplication::processEvents();
        EXPECT_TRUE(editor.grab().save(QString::fromLocal8Bit(folder) + "/method-edit.png"));
        return;
    }

    // A new method may not take a kept one's name; a bad file is refused at its fault.
    dlg.m_edit = [](QWidget*, const std::string&) -> std::optional<Method> {
        return Parse(kPaintJson);
    };
    dlg.OnNew();
    ASSERT_EQ(m_prompts.asked.size(), 2u);
    EXPECT_TRUE(m_prompts.asked[1].text.contains("already kept"));
    m_prompts.openNames.push_back(WriteFile(
        "bad.json", R"({"name": "x", "version": 1, "results": [{"name": "a", "type": "nope"}]})"));
    dlg.OnImport();
    ASSERT_EQ(m_prompts.asked.size(), 3u);
    EXPECT_TRUE(m_prompts.asked[2].text.contains("/results/0/type"))
        << m_prompts.asked[2].text.toStdString();
    EXPECT_EQ(dlg.Methods().size(), 1u);
}

// Guards the editor: OK keeps a method only when the strict reader takes it, and says where
// the fault is otherwise, staying open.
TEST_F(MethodsDialogTest, EditorStaysOpenOnAFaultAndNamesWhere) {
    CMethodEditDlg editor(kPaintJson);
    editor.Editor()->setPlainText(
        QString::fromUtf8(kPaintJson).replace("\"low\": 380", "\"low\": \"380\""));
    editor.accept();
    EXPECT_EQ(editor.result(), QDialog::Rejected);
    EXPECT_FALSE(editor.Edited());
    EXPECT_TRUE(editor.ErrorLabel()->text().contains("/results/0/low"))
        << editor.ErrorLabel()->text().toStdString();
    editor.Editor()->setPlainText(QString::fromUtf8(kPaintJson));
    editor.accept();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    ASSERT_TRUE(editor.Edited());
    EXPECT_EQ(editor.Edited()->name, "Paint A release");
}

// Guards the record of a run taken by a method through the form, with the Methods dialog left
// open: the archived run names the method's uid and version, its results and verdict are kept
// with it (the same the panel shows), and the dialog then shows the version as used.
TEST_F(MethodsDialogTest, RunByAMethodNamesItsVersionAndKeepsItsResults) {
    const Method quick = [] {
        Method m = Parse(R"({"name": "Quick check", "version": 3,
          "instrument": {"head": "ME-30", "t0": 0, "t1": 0, "t2": 0},
          "analysis": {"segment": "up"},
          "results": [{"name": "tau_5", "type": "stress_at", "d": 5, "low": 0},
                      {"name": "eta_9999", "type": "viscosity_at", "d": 9999, "high": 1}]})");
        return m;
    }();
    CMethodsDlg& dlg = OpenMethods();
    m_prompts.openNames.push_back(WriteFile("quick.json", MethodToJson(quick)));
    dlg.OnImport();
    ASSERT_EQ(dlg.Methods().size(), 1u);
    const std::string uid = dlg.Methods()[0].uid;
    ASSERT_TRUE(View().ChooseMethod(uid));
    EXPECT_EQ(View().m_settings.m_head, 1);

    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    FakeClock clock;
    RouteCom1(g_serialPort, sim.SlavePath());
    g_serialPort.SetSettleTime(0);
    g_serialPort.SetReadTimeouts(kAnsweringPeerTimeouts);
    View().SetRunClock(&clock);
    View().m_settings.m_comPort = 0;
    auto* details = m_frame->findChild<CSampleDetailsPanel*>();
    ASSERT_NE(details, nullptr);
    details->SampleEdit()->setText("batch 12");
    View().OnConnect();
    ASSERT_TRUE(View().Run().IsConnected());
    View().OnStart();
    ASSERT_TRUE(View().Run().IsMeasuring());
    for (int tick = 0; View().Run().IsMeasuring() && tick < 10000; ++tick) {
        clock.now += kTickMs;
        if (clock.now < View().Run().PlannedEnd()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (g_serialPort.BytesWaiting() < kReadingBytes && !g_serialPort.IsHungUp() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        View().OnTimer();
    }
    View().OnDisconnect();
    m_frame->Archive()->Recorder().Flush();
    EXPECT_TRUE(m_frame->Archive()->ResultsStoreError().isEmpty())
        << m_frame->Archive()->ResultsStoreError().toStdString();

    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs && runs->size() == 1u);
    const std::optional<RunData> run = store.LoadRun(runs->front().id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->summary.info.methodUid.toStdString(), uid);
    EXPECT_EQ(run->summary.info.methodVersion, 3);
    const std::optional<std::vector<ResultValue>> stored = store.LoadResults(run->summary.id);
    ASSERT_TRUE(stored);
    const std::optional<MethodResults>& shown = View().AnalysisPanel()->Results();
    ASSERT_TRUE(shown);
    ASSERT_EQ(stored->size(), shown->results.size());
    for (std::size_t i = 0; i < stored->size(); ++i) {
        EXPECT_EQ((*stored)[i].name, shown->results[i].name);
        EXPECT_EQ((*stored)[i].value, shown->results[i].value) << i;
        EXPECT_EQ((*stored)[i].pass, shown->results[i].pass) << i;
    }
    EXPECT_EQ(View().AnalysisPanel()->VerdictText(), QStringLiteral("FAIL"));
    EXPECT_EQ(runs->front().verdict, QStringLiteral("fail"));

    ASSERT_TRUE(m_frame->MethodsDialog());
    dlg.Reload();
    EXPECT_EQ(dlg.List()->item(0)->text(), QStringLiteral("Quick check, version 3 (used by runs)"));
}

} // namespace
