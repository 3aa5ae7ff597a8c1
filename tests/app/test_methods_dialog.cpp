// SPDX-License-Identifier: GPL-3.0-or-later
// File > Methods... over the frame's archive: import, edit (a used version becomes the next
// one), export and New, with the form's Method chooser following; and a run taken by a method
// through the form, which names the method's version and keeps its results in the archive.

#include "AnalysisPanel.h"
#include "ArchiveController.h"
#include "ArchiveStore.h"
#include "DataFile.h"
#include "FakeClock.h"
#include "InstrumentSimulator.h"
#include "MainFrame.h"
#include "MethodsDlg.h"
#include "PdfReadBack.h"
#include "PortTestSupport.h"
#include "ReportCommands.h"
#include "SampleDetails.h"
#include "ScriptedPrompts.h"
#include "SerialPort.h"
#include "Thermometer.h"
#include "ThermometerSimulator.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QTableWidget>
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

    // Imports a method through the dialog and chooses it on the form; its uid.
    std::string ImportAndChoose(const Method& method) {
        CMethodsDlg& dlg = OpenMethods();
        m_prompts.openNames.push_back(WriteFile("method.json", MethodToJson(method)));
        dlg.OnImport();
        EXPECT_EQ(dlg.Methods().size(), 1u) << Told();
        const std::string uid = dlg.Methods().empty() ? std::string() : dlg.Methods()[0].uid;
        EXPECT_TRUE(View().ChooseMethod(uid));
        return uid;
    }

    // Connects the form to the simulated instrument on a pty and, when one is given, reads
    // the thermometer on every tick, as the Temperature panel has it read.
    void Connect(CInstrumentSimulator& sim, CThermometer* thermometer = nullptr) {
        ASSERT_TRUE(sim.Start());
        RouteCom1(g_serialPort, sim.SlavePath());
        g_serialPort.SetSettleTime(0);
        g_serialPort.SetReadTimeouts(kAnsweringPeerTimeouts);
        View().SetRunClock(&m_clock);
        View().m_settings.m_comPort = 0;
        View().OnConnect();
        ASSERT_TRUE(View().Run().IsConnected());
        View().Run().SetThermometer(thermometer);
    }

    // One tick of the fake clock, once the instrument's reading and the thermometer's answer
    // are in: the clock stands still while the ptys carry the bytes.
    void Tick(CThermometer* thermometer, ISerialPort* thermoPort) {
        m_clock.now += kTickMs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        const auto waiting = [&] {
            const bool reading =
                View().Run().IsMeasuring() && m_clock.now < View().Run().PlannedEnd() &&
                g_serialPort.BytesWaiting() < kReadingBytes && !g_serialPort.IsHungUp();
            const bool answer =
                thermometer && thermometer->AwaitingAnswer() && thermoPort->BytesWaiting() == 0;
            return reading || answer;
        };
        while (waiting() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        View().OnTimer();
    }

    FakeClock m_clock;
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
    auto* details = m_frame->findChild<CSampleDetailsPanel*>();
    ASSERT_NE(details, nullptr);
    details->SampleEdit()->setText("batch 12");
    Connect(sim);
    View().OnStart();
    ASSERT_TRUE(View().Run().IsMeasuring());
    for (int tick = 0; View().Run().IsMeasuring() && tick < 10000; ++tick) {
        Tick(nullptr, nullptr);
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

// Guards one truth for a run's results: the panel evaluated the method at the run's end
// without the run's temperature while the archive evaluated it with it, so a method with a
// temperature result showed FAIL on the screen and filed PASS. The panel, the archive's results
// table, the form's report and velk-fit --json now give the same values and verdict.
TEST_F(MethodsDialogTest, RunWithATemperatureShowsTheResultsItFiles) {
    const Method warm = Parse(R"({"name": "Warm check", "version": 1,
      "instrument": {"head": "ME-30", "t0": 0, "t1": 0, "t2": 0,
                     "temp_set_c": 25, "temp_tol_k": 0.5},
      "analysis": {"segment": "up"},
      "results": [{"name": "bath", "type": "temperature"},
                  {"name": "tau_1", "type": "stress_at", "d": 1, "low": 0}]})");
    ImportAndChoose(warm);
    m_frame->findChild<CSampleDetailsPanel*>()->SampleEdit()->setText("bath 1");
    // Started at once: the wait for a steady bath is not what this run is about.
    View().m_settings.m_tempWaitS = 0.0;

    ThermometerSimOptions bath;
    bath.temperatureC = 25.3;
    CThermometerSimulator thermoSim(bath);
    ASSERT_TRUE(thermoSim.Start());
    const std::unique_ptr<ISerialPort> thermoPort = CreateSerialPort();
    ThermometerSettings thermoSettings;
    thermoSettings.device = thermoSim.SlavePath();
    CThermometer thermometer(*thermoPort, thermoSettings);
    ASSERT_TRUE(thermometer.Open());
    CInstrumentSimulator sim;
    Connect(sim, &thermometer);
    // Idle ticks read the bath before Start, so the first sample carries its temperature.
    for (int tick = 0; tick < 4; ++tick) {
        Tick(&thermometer, thermoPort.get());
    }
    View().OnStart();
    ASSERT_TRUE(View().Run().IsMeasuring());
    for (int tick = 0; View().Run().IsMeasuring() && tick < 10000; ++tick) {
        Tick(&thermometer, thermoPort.get());
    }
    ASSERT_FALSE(View().Run().IsMeasuring());
    ASSERT_GT(View().Run().LastRun().temp.readings, 0);
    ASSERT_EQ(View().Run().LastRun().temp.missing, 0);
    m_frame->Archive()->Recorder().Flush();
    EXPECT_TRUE(m_frame->Archive()->ResultsStoreError().isEmpty())
        << m_frame->Archive()->ResultsStoreError().toStdString();

    const std::optional<MethodResults>& shown = View().AnalysisPanel()->Results();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->results.size(), 2u);
    ASSERT_TRUE(shown->results[0].value) << shown->results[0].reason;
    EXPECT_NEAR(*shown->results[0].value, 0.3, 1e-9);
    EXPECT_EQ(View().AnalysisPanel()->VerdictText(), QStringLiteral("PASS"));

    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs && runs->size() == 1u);
    EXPECT_EQ(runs->front().verdict, QStringLiteral("pass"));
    const std::optional<std::vector<ResultValue>> stored = store.LoadResults(runs->front().id);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), shown->results.size());
    // The form's runs were filed with no temperature source although read from a thermometer.
    EXPECT_EQ(runs->front().info.tempSource, QStringLiteral("probe"));

    const ReportModel report = CurrentRunReport(View(), {});
    ASSERT_TRUE(report.method);
    EXPECT_TRUE(report.method->pass);
    ASSERT_EQ(report.method->results.size(), shown->results.size());

    QProcess fit;
    fit.start(QStringLiteral(VELK_FIT_PATH),
              {QStringLiteral("--run"), QString::number(runs->front().id),
               QStringLiteral("--method"), QStringLiteral("Warm check"),
               QStringLiteral("--archive"), ArchivePath(), QStringLiteral("--json")});
    ASSERT_TRUE(fit.waitForFinished(60000));
    const QByteArray out = fit.readAllStandardOutput();
    EXPECT_EQ(fit.exitCode(), 0) << fit.readAllStandardError().toStdString();
    const QJsonObject json = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(json[QStringLiteral("verdict")].toString(), QStringLiteral("pass"))
        << out.toStdString();
    const QJsonArray fitted = json[QStringLiteral("results")].toArray();
    ASSERT_EQ(fitted.size(), static_cast<int>(shown->results.size())) << out.toStdString();

    for (std::size_t i = 0; i < shown->results.size(); ++i) {
        const ResultValue& panel = shown->results[i];
        ASSERT_TRUE(panel.value) << panel.name << ": " << panel.reason;
        EXPECT_EQ((*stored)[i].value, panel.value) << panel.name;
        EXPECT_EQ((*stored)[i].pass, panel.pass) << panel.name;
        EXPECT_EQ(report.method->results[i].value, panel.value) << panel.name;
        EXPECT_EQ(report.method->results[i].pass, panel.pass) << panel.name;
        const QJsonObject r = fitted[static_cast<int>(i)].toObject();
        EXPECT_EQ(r[QStringLiteral("name")].toString().toStdString(), panel.name);
        EXPECT_NEAR(r[QStringLiteral("value")].toDouble(), *panel.value,
                    1e-9 * std::max(1.0, std::abs(*panel.value)))
            << panel.name;
        EXPECT_EQ(r[QStringLiteral("pass")].toBool(), panel.pass.value_or(true)) << panel.name;
    }
    View().OnDisconnect();
}

// Guards the form's Start against a method's required sample fields: velk-record refused a
// run without them while the form started one, filed without the operator the method asks
// for. Start asks for each empty one; a cancel or a blank answer starts nothing.
TEST_F(MethodsDialogTest, StartAsksForTheFieldsTheMethodRequires) {
    const Method strict = Parse(R"({"name": "Signed batch", "version": 1,
      "instrument": {"t0": 0, "t1": 0, "t2": 0},
      "required_fields": ["sample", "operator"],
      "results": [{"name": "tau_5", "type": "stress_at", "d": 5}]})");
    ImportAndChoose(strict);
    auto* details = m_frame->findChild<CSampleDetailsPanel*>();
    ASSERT_NE(details, nullptr);
    details->SampleEdit()->setText("batch 7");
    details->OperatorEdit()->clear();
    CInstrumentSimulator sim;
    Connect(sim);

    // Cancelled, then answered with blanks: no run either time, and the operator is told why.
    for (const std::optional<QString>& answer :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("  "))}) {
        m_prompts.asked.clear();
        m_prompts.texts.push_back(answer);
        View().OnStart();
        EXPECT_FALSE(View().Run().IsMeasuring());
        ASSERT_EQ(m_prompts.asked.size(), 2u) << Told();
        EXPECT_TRUE(m_prompts.asked[0].text.contains("needs the operator"))
            << m_prompts.asked[0].text.toStdString();
        EXPECT_TRUE(m_prompts.asked[1].text.contains("not started")) << Told();
    }
    EXPECT_EQ(m_frame->Archive()->Recorder().Flush(), true);
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const auto none = store.ListRuns();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty()) << "a refused Start files no run";

    // Answered: the run starts with it, and the sample already given is not asked again.
    m_prompts.asked.clear();
    m_prompts.texts.push_back(QStringLiteral("Dana"));
    View().OnStart();
    EXPECT_TRUE(View().Run().IsMeasuring());
    ASSERT_EQ(m_prompts.asked.size(), 1u) << Told();
    EXPECT_EQ(details->OperatorEdit()->text(), QStringLiteral("Dana"));
    View().OnDisconnect();
}

// Guards the start-up: the archive's methods were read on the UI thread before the window's
// first paint, and the method chosen was forgotten with the window. Now they are read once the
// window is up, the chooser showing the remembered method meanwhile (never an empty one), and
// that method is chosen again, its settings filled and locked.
TEST_F(MethodsDialogTest, RememberedMethodIsChosenAgainAfterStartUp) {
    const Method paint = Parse(kPaintJson);
    const std::string uid = ImportAndChoose(paint);
    ASSERT_FALSE(uid.empty());
    m_frame.reset();

    m_frame = std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>());
    m_frame->show();
    m_frame->EnableArchive({ArchivePath(), {}});
    EXPECT_TRUE(View().Methods().empty()) << "read after the first paint, not before it";
    EXPECT_EQ(View().MethodList()->currentText(), QStringLiteral("Paint A release (v1)"));
    m_frame->Archive()->Recorder().Flush();
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(View().ChosenMethod(), nullptr);
    EXPECT_EQ(View().ChosenMethod()->uid, uid);
    EXPECT_EQ(View().MethodList()->currentText(), QStringLiteral("Paint A release (v1)"));
    EXPECT_EQ(View().m_settings.m_head, 1) << "the method's head, ME-30";
    EXPECT_FALSE(View().Control(IDC_HEAD)->isEnabled());
    ASSERT_NE(View().AnalysisPanel()->MethodAtHand(), nullptr);

    // "none" chosen is remembered too: the next start-up offers the free form.
    ASSERT_TRUE(View().ChooseMethod({}));
    m_frame.reset();
    m_frame = std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>());
    m_frame->EnableArchive({ArchivePath(), {}});
    m_frame->Archive()->Recorder().Flush();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(View().ChosenMethod(), nullptr);
    EXPECT_EQ(View().MethodList()->currentText(), QStringLiteral("none"));
}

// Guards a method's units: a lab whose method gives viscosities in cP and stresses in dyn/cm²
// saw them only in the results it named a unit for, while the plot, the fit table, the report,
// the exports and --json kept the units of Options. The method's units now reach all of them,
// --json gives every value in SI too, and the data file and the archive's samples stay SI.
TEST_F(MethodsDialogTest, MethodUnitsReachEveryViewAndTheStoredDataStaysSi) {
    const Method cgs = Parse(R"({"name": "Ink CGS", "version": 1,
      "instrument": {"t0": 0, "t1": 0, "t2": 0},
      "units": {"viscosity": "cP", "stress": "dyn/cm²"},
      "analysis": {"segment": "up", "model": "herschel-bulkley"},
      "results": [{"name": "eta_1", "type": "viscosity_at", "d": 1, "low": 0},
                  {"name": "tau_1", "type": "stress_at", "d": 1},
                  {"name": "K", "type": "parameter", "parameter": "K"}]})");
    ImportAndChoose(cgs);
    EXPECT_EQ(View().m_units, UnitChoice{}) << "the operator's own choice stays as it was";
    const UnitChoice shown{ViscosityUnit::Centipoise, StressUnit::DynePerSquareCentimetre};
    EXPECT_EQ(View().ShownUnits(), shown);
    m_frame->findChild<CSampleDetailsPanel*>()->SampleEdit()->setText("ink 4");
    CInstrumentSimulator sim;
    Connect(sim);
    View().OnStart();
    ASSERT_TRUE(View().Run().IsMeasuring());
    for (int tick = 0; View().Run().IsMeasuring() && tick < 10000; ++tick) {
        Tick(nullptr, nullptr);
    }
    m_frame->Archive()->Recorder().Flush();

    // The panel: the fit table and the results in the method's units.
    CAnalysisPanel& panel = *View().AnalysisPanel();
    EXPECT_EQ(panel.Units(), shown);
    const auto rowUnit = [&panel](const std::string& name) {
        for (const AnalysisRow& row : panel.ShownRows()) {
            if (row.name == name) {
                return row.unit;
            }
        }
        return std::string("(no row)");
    };
    EXPECT_EQ(rowUnit("RMSE"), "dyn/cm²");
    EXPECT_EQ(rowUnit("K"), "(dyn/cm²)·sⁿ");
    const std::optional<MethodResults>& results = panel.Results();
    ASSERT_TRUE(results);
    ASSERT_EQ(results->results.size(), 3u);
    const char* const units[] = {"cP", "dyn/cm²", "dyn·sⁿ/cm²"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results->results[i].unit, units[i]);
        ASSERT_TRUE(results->results[i].value) << results->results[i].reason;
        EXPECT_EQ(panel.ResultsTable()->item(static_cast<int>(i), 2)->text().toStdString(),
                  units[i]);
    }
    const RunSample& first = View().Run().Samples().front();
    std::string reason;
    std::vector<double> d, tau;
    for (const RunSample& s : View().Run().Samples()) {
        d.push_back(s.d);
        tau.push_back(s.tau);
    }
    const std::optional<double> tauAt1 =
        StressAt(d, tau, SegmentRange(d, Segment::Up), 1.0, reason);
    ASSERT_TRUE(tauAt1) << reason;
    EXPECT_DOUBLE_EQ(*results->results[1].value, *tauAt1 * 10.0) << "1 Pa is 10 dyn/cm²";
    EXPECT_DOUBLE_EQ(*results->results[0].value, *tauAt1 * 1000.0) << "1 Pa·s is 1000 cP";

    // The report's page and the exports.
    const QString pdf = m_dir.filePath(QStringLiteral("ink.pdf"));
    m_prompts.saveNames.push_back(pdf);
    ReportChoice choice{QStringLiteral("ink 4"), QString(), QString(), false,
                        CsvDetails::CommentLines};
    m_frame->m_reportCommands->m_askChoice = [&choice](QWidget*, bool, ReportChoice& asked) {
        asked = choice;
        return true;
    };
    ASSERT_TRUE(m_frame->m_reportCommands->OnFileReport()) << Told();
    const QString csv = m_dir.filePath(QStringLiteral("ink.csv"));
    m_prompts.saveNames.push_back(csv);
    ASSERT_TRUE(m_frame->m_reportCommands->OnFileExport()) << Told();
    QFile csvFile(csv);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csvFile.readAll().contains("tau [dyn/cm2],tau/D [cP]"));
    choice.xlsx = true;
    const QString xlsx = m_dir.filePath(QStringLiteral("ink.xlsx"));
    m_prompts.saveNames.push_back(xlsx);
    ASSERT_TRUE(m_frame->m_reportCommands->OnFileExport()) << Told();
    QProcess readXlsx;
    readXlsx.start(QStringLiteral(VELK_PYTHON3), {QStringLiteral(VELK_READ_XLSX), xlsx});
    ASSERT_TRUE(readXlsx.waitForFinished(60000));
    const QString sheets = QString::fromUtf8(readXlsx.readAllStandardOutput());
    EXPECT_TRUE(sheets.contains(QStringLiteral("tau [dyn/cm2]\ttau/D [cP]")))
        << sheets.left(400).toStdString() << readXlsx.readAllStandardError().toStdString();
    if (kCanReadPdfBack) {
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        ASSERT_TRUE(pdftotext.waitForFinished(60000));
        const QString page = QString::fromUtf8(pdftotext.readAllStandardOutput());
        EXPECT_TRUE(page.contains(QStringLiteral("dyn/cm²"))) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("cP"))) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("eta_1"))) << "the results block";
    } else {
        EXPECT_TRUE(StartsAsPdf(pdf));
    }

    // The data file and the archive's samples are in Pa and 1/s.
    const QString data = m_dir.filePath(QStringLiteral("ink.txt"));
    m_prompts.saveNames.push_back(data);
    ASSERT_TRUE(m_frame->OnFileSaveAs()) << Told();
    const CVelkDoc& doc = *m_frame->GetDocument();
    CVelkDoc saved;
    std::string error;
    ASSERT_TRUE(saved.OnOpenDocument(data.toStdString(), &error)) << error;
    ASSERT_EQ(saved.m_count, doc.m_count);
    for (int i = 0; i < saved.m_count; ++i) {
        // The file's digits, in Pa: in dyn/cm² it would be ten times as much.
        EXPECT_NEAR(saved.m_tau[i], doc.m_tau[i], 1e-5 * std::abs(doc.m_tau[i])) << i;
    }
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(ArchivePath()));
    const auto runs = store.ListRuns();
    ASSERT_TRUE(runs && runs->size() == 1u);
    const std::optional<RunData> run = store.LoadRun(runs->front().id);
    ASSERT_TRUE(run && !run->samples.empty());
    EXPECT_EQ(run->samples.front().tau, first.tau);
    EXPECT_EQ(run->samples.front().d, first.d);

    // --json: the method's units, each result with its SI value beside it.
    QProcess fit;
    fit.start(QStringLiteral(VELK_FIT_PATH),
              {QStringLiteral("--run"), QString::number(runs->front().id),
               QStringLiteral("--method"), QStringLiteral("Ink CGS"), QStringLiteral("--archive"),
               ArchivePath(), QStringLiteral("--json")});
    ASSERT_TRUE(fit.waitForFinished(60000));
    const QByteArray out = fit.readAllStandardOutput();
    const QJsonObject json = QJsonDocument::fromJson(out).object();
    const QJsonObject jsonUnits = json[QStringLiteral("units")].toObject();
    EXPECT_EQ(jsonUnits[QStringLiteral("stress")].toString(), QStringLiteral("dyn/cm²"))
        << out.toStdString();
    EXPECT_EQ(jsonUnits[QStringLiteral("viscosity")].toString(), QStringLiteral("cP"));
    const QJsonArray fitted = json[QStringLiteral("results")].toArray();
    ASSERT_EQ(fitted.size(), 3) << out.toStdString();
    const char* const siUnits[] = {"Pa·s", "Pa", "Pa·sⁿ"};
    const double perSi[] = {1000.0, 10.0, 10.0};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject r = fitted[i].toObject();
        const ResultValue& onPanel = results->results[static_cast<std::size_t>(i)];
        EXPECT_EQ(r[QStringLiteral("unit")].toString().toStdString(), units[i]);
        EXPECT_EQ(r[QStringLiteral("si_unit")].toString().toStdString(), siUnits[i]);
        EXPECT_NEAR(r[QStringLiteral("value")].toDouble(), *onPanel.value,
                    1e-9 * std::abs(*onPanel.value));
        EXPECT_NEAR(r[QStringLiteral("si_value")].toDouble(), *onPanel.value / perSi[i],
                    1e-9 * std::abs(*onPanel.value));
    }
    View().OnDisconnect();
}

} // namespace
