// SPDX-License-Identifier: GPL-3.0-or-later
// A QC method chosen on the form: it fills and locks the settings it sets, the Analysis panel
// shows its results with limits and PASS/FAIL and the verdict, live from the worker during a
// run and over every sample at its end or after Open, with the numbers velk-fit gives.

#include "test_form_run_support.h"

#include "AnalysisPanel.h"
#include "AnalysisWorker.h"
#include "ArchiveController.h"
#include "CommaLocale.h"
#include "NumberField.h"
#include "PlotView.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTableWidget>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// Bingham points, tau0 2 Pa and eta_p 0.5 Pa·s, up to D = 10 1/s and back: eta at 5 1/s is
// 0.9 Pa·s on the up-curve. tau0 fails its limit of 1.5 Pa; the rest pass or have no limits.
// The head, the T1 and the thresholds are the method's; D range 1 to 10 typed as a lab would.
const char* const kMethodJson = R"({"name": "Syrup B release", "version": 2,
 "instrument": {"head": "ME-S", "tau_range": 10, "t0": 0, "t1": 0, "t2": 0,
                "d_threshold": 0.5, "tau_threshold": 0.5},
 "analysis": {"segment": "up", "model": "bingham", "objective": "relative",
              "d_min": 0.5, "d_max": 10},
 "results": [
   {"name": "eta_5", "type": "viscosity_at", "d": 5, "unit": "mPa·s", "low": 850, "high": 950},
   {"name": "tau_4", "type": "stress_at", "d": 4, "unit": "Pa"},
   {"name": "tau0", "type": "parameter", "parameter": "tau0", "unit": "Pa", "high": 1.5},
   {"name": "eta_500", "type": "viscosity_at", "d": 500, "high": 2}]})";

Method ReadMethod(const char* json) {
    MethodError error;
    std::optional<Method> method = MethodFromJson(json, error);
    EXPECT_TRUE(method) << error.Text();
    method->uid = "syrup-b";
    return *method;
}

class MethodsPanelTest : public SimulatedRunTest {
  protected:
    CAnalysisPanel& Panel() const { return *view->AnalysisPanel(); }

    void ChooseMethod(const Method& method) {
        view->SetMethods({method});
        ASSERT_TRUE(view->ChooseMethod(method.uid));
    }

    // With VELK_SCREENSHOT_DIR set, the form with its side column is saved there as name.
    void SaveScreenshot(const char* name) {
        const char* folder = std::getenv("VELK_SCREENSHOT_DIR");
        if (!folder) {
            return;
        }
        EXPECT_TRUE(SaveFormPicture(
            *view, Panel(), QString::fromLocal8Bit(folder) + '/' + QString::fromLatin1(name)));
    }

    std::string WriteBinghamFile(const char* name = "syrup.txt", double scale = 1.0) {
        CVelkDoc written;
        const double rates[] = {0, 1, 2, 4, 6, 8, 10, 7, 3, 1};
        for (double d : rates) {
            written.m_d[written.m_count] = d;
            written.m_tau[written.m_count] =
                scale * (2.0 + 0.5 * d - (d < 10 && written.m_count > 6 ? 0.1 : 0));
            written.m_ratio[written.m_count] = d > 0 ? written.m_tau[written.m_count] / d : 0;
            ++written.m_count;
        }
        const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
        std::string error;
        EXPECT_TRUE(written.OnSaveDocument(path, &error)) << error;
        return path;
    }
};

// Guards the panel against drifting from the command line: after Open the results, limits,
// PASS/FAIL and verdict are those velk-fit --method --json prints for the same file, a FAIL
// included, and a result the curve cannot give has no value, its reason, and fails.
TEST_F(MethodsPanelTest, ResultsAfterOpenAreThoseVelkFitGives) {
    const std::string data = WriteBinghamFile();
    const QString methodPath = dir.filePath(QStringLiteral("syrup.json"));
    std::ofstream(methodPath.toStdString()) << kMethodJson;
    ChooseMethod(ReadMethod(kMethodJson));
    std::string error;
    ASSERT_TRUE(doc->OnOpenDocument(data, &error)) << error;
    view->OnInitialUpdate();

    ASSERT_TRUE(Panel().Results());
    EXPECT_FALSE(Panel().ResultsAreLive());
    EXPECT_EQ(Panel().VerdictText(), QStringLiteral("FAIL"));

    QProcess fit;
    fit.start(QStringLiteral(VELK_FIT_PATH),
              {QStringLiteral("--in"), QString::fromStdString(data), QStringLiteral("--method"),
               methodPath, QStringLiteral("--json")});
    ASSERT_TRUE(fit.waitForFinished(30000));
    EXPECT_EQ(fit.exitCode(), 5) << fit.readAllStandardError().toStdString();
    const QJsonObject json = QJsonDocument::fromJson(fit.readAllStandardOutput()).object();
    EXPECT_EQ(json.value(QStringLiteral("verdict")).toString(), QStringLiteral("fail"));
    const QJsonArray expected = json.value(QStringLiteral("results")).toArray();
    const std::vector<ResultValue>& shown = Panel().Results()->results;
    ASSERT_EQ(static_cast<qsizetype>(shown.size()), expected.size());
    const QTableWidget* table = Panel().ResultsTable();
    ASSERT_EQ(table->rowCount(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QJsonObject want = expected[i].toObject();
        const ResultValue& got = shown[static_cast<std::size_t>(i)];
        const int row = static_cast<int>(i);
        EXPECT_EQ(QString::fromStdString(got.name), want.value(QStringLiteral("name")).toString());
        EXPECT_EQ(QString::fromStdString(got.unit), want.value(QStringLiteral("unit")).toString());
        if (want.value(QStringLiteral("value")).isNull()) {
            EXPECT_FALSE(got.value) << got.name;
            EXPECT_EQ(QString::fromStdString(got.reason),
                      want.value(QStringLiteral("reason")).toString());
            EXPECT_EQ(table->item(row, 1)->toolTip(), QString::fromStdString(got.reason));
        } else {
            ASSERT_TRUE(got.value) << got.name;
            EXPECT_NEAR(*got.value, want.value(QStringLiteral("value")).toDouble(),
                        1e-12 * std::abs(*got.value))
                << got.name;
        }
        const QJsonValue pass = want.value(QStringLiteral("pass"));
        const QString status = pass.isNull()   ? QString()
                               : pass.toBool() ? QStringLiteral("PASS")
                                               : QStringLiteral("FAIL");
        EXPECT_EQ(table->item(row, 4)->text(), status) << got.name;
        EXPECT_EQ(table->item(row, 0)->text(), QString::fromStdString(got.name));
        EXPECT_EQ(table->item(row, 2)->text(), QString::fromStdString(got.unit));
        EXPECT_EQ(table->item(row, 3)->text(), QString::fromStdString(LimitsText(got)));
    }
    // The worked numbers: eta at 5 1/s of the up-curve in mPa·s, tau0 of the Bingham fit.
    EXPECT_NEAR(*shown[0].value, 900.0, 1e-9);
    EXPECT_EQ(shown[0].pass, true);
    EXPECT_EQ(shown[2].pass, false);
    EXPECT_EQ(shown[3].pass, false);
    SaveScreenshot("method-results.png");
}

// Guards the golden batch: the reference curve's band (its tau ±10 % at each D of its
// up-curve) lies on the plot in the units shown, and a batch 5 % stiffer than the reference
// passes it; a batch 20 % stiffer fails.
TEST_F(MethodsPanelTest, GoldenBandIsDrawnAndJudged) {
    const std::string reference = WriteBinghamFile("reference.txt");
    const std::string batch = WriteBinghamFile("batch.txt", 1.05);
    const std::string json = R"({"name": "Syrup golden batch", "version": 1,
      "analysis": {"segment": "up"},
      "results": [{"name": "golden", "type": "golden_band",
                   "reference": {"file": ")" +
                             reference + R"("}, "tolerance": 10}]})";
    view->m_readReferences = [](const Method& m) { return ReadReferenceCurves(m, nullptr); };
    ChooseMethod(ReadMethod(json.c_str()));
    std::string error;
    ASSERT_TRUE(doc->OnOpenDocument(batch, &error)) << error;
    view->OnInitialUpdate();
    ASSERT_TRUE(Panel().Results());
    ASSERT_TRUE(Panel().Results()->results[0].value);
    EXPECT_NEAR(*Panel().Results()->results[0].value, 5.0, 1e-9);
    EXPECT_EQ(Panel().VerdictText(), QStringLiteral("PASS"));

    view->SetUnits({ViscosityUnit::PascalSecond, StressUnit::DynePerSquareCentimetre});
    view->resize(view->FormSize());
    view->PlotView()->grab();
    const CChart* chart = view->PlotView()->Plot().Chart();
    ASSERT_NE(chart, nullptr);
    int band = -1;
    for (int s = 0; s < chart->m_seriesCount; ++s) {
        if (chart->m_looks[s].name && std::string(chart->m_looks[s].name) == "golden band ±10 %") {
            band = s;
        }
    }
    ASSERT_GE(band, 0);
    ASSERT_LT(band + 1, chart->m_seriesCount);
    const ChartSeries& low = chart->m_series[band];
    const ChartSeries& high = chart->m_series[band + 1];
    // The up-curve of the reference: D 0 to 10, tau 2 + 0.5 D, shown in dyn/cm².
    ASSERT_EQ(low.pointCount, 7);
    for (int i = 0; i < low.pointCount; ++i) {
        const double tau = 2.0 + 0.5 * low.X(i);
        EXPECT_NEAR(low.Y(i), 0.9 * tau * 10.0, 1e-9) << i;
        EXPECT_NEAR(high.Y(i), 1.1 * tau * 10.0, 1e-9) << i;
    }
    view->SetUnits({});
    SaveScreenshot("method-golden-band.png");

    const std::string stiff = WriteBinghamFile("stiff.txt", 1.2);
    ASSERT_TRUE(doc->OnOpenDocument(stiff, &error)) << error;
    view->OnInitialUpdate();
    EXPECT_EQ(Panel().VerdictText(), QStringLiteral("FAIL"));

    // None takes the band off the plot.
    ASSERT_TRUE(view->ChooseMethod({}));
    EXPECT_TRUE(view->PlotView()->Plot().Band().Empty());
}

// Guards the chooser: a method fills the settings it sets and locks their fields, the panel's
// selectors show its analysis and cannot change it; "none" gives the operator's own settings
// back (a T1 typed with a decimal comma on a German lab PC included) and unlocks everything.
TEST_F(MethodsPanelTest, ChoosingAMethodFillsAndLocksItsSettingsAndNoneGivesThemBack) {
    const bool comma = UseCommaLocale();
    Edit(IDC_T1)->setText(QStringLiteral("2,5"));
    ASSERT_TRUE(view->ReadForm());
    const RunSettings own = view->m_settings;
    ChooseMethod(ReadMethod(kMethodJson));

    EXPECT_EQ(view->m_settings.m_head, 2);
    EXPECT_EQ(view->m_settings.m_tauRange, 1);
    EXPECT_EQ(view->m_settings.m_dRange, own.m_dRange) << "a key the method leaves out";
    EXPECT_EQ(view->m_settings.m_t1, 0.0);
    EXPECT_EQ(view->m_settings.m_dThreshold, 0.5);
    EXPECT_FALSE(view->Control(IDC_HEAD)->isEnabled());
    EXPECT_FALSE(view->Control(IDC_T1)->isEnabled());
    EXPECT_TRUE(view->Control(IDC_D_RANGE)->isEnabled());
    EXPECT_EQ(Edit(IDC_T1)->text(), QStringLiteral("0"));
    EXPECT_EQ(Panel().DMinField()->text(), QStringLiteral("0.5"));
    EXPECT_FALSE(Panel().DMinField()->isEnabled());
    EXPECT_EQ(Panel().SelectedObjective(), FitObjective::Relative);
    const FlowAnalysisRequest request = Panel().Request();
    EXPECT_EQ(request.dMin, 0.5);
    EXPECT_EQ(request.segment, Segment::Up);
    // The Options thresholds stay the operator's while the method's are in force.
    ASSERT_TRUE(view->ChooseMethod({}));
    EXPECT_EQ(view->m_settings.m_head, own.m_head);
    EXPECT_EQ(view->m_settings.m_t1, 2.5);
    EXPECT_EQ(view->m_settings.m_dThreshold, own.m_dThreshold);
    EXPECT_EQ(Edit(IDC_T1)->text(), QStringLiteral("2.5"));
    EXPECT_TRUE(view->Control(IDC_HEAD)->isEnabled());
    EXPECT_TRUE(Panel().DMinField()->isEnabled());
    EXPECT_FALSE(Panel().Results());
    EXPECT_TRUE(Panel().ResultsTable()->isHidden());
    if (comma) {
        UseCLocale();
    }
}

// Guards the live verdict: during the run the method's results come from the worker with the
// fits (not computed on the window's thread), a result the run has not reached yet waits
// instead of failing, the chooser is locked while the run goes, and the run's end gives the
// results over every sample, as velk-record files them.
TEST_F(MethodsPanelTest, LiveResultsDuringARunAndTheFullVerdictAtItsEnd) {
    SimOptions options;
    options.thixotropy = 0.0;
    options.rampUpSeconds = 4.2;
    options.rampDownSeconds = 0.6;
    StartSim(options);
    Method method = ReadMethod(kMethodJson);
    method.instrument.head.reset();
    method.instrument.tauRange.reset();
    method.analysis.dMin.reset();
    method.analysis.dMax.reset();
    // A high D the ramp reaches only late: it waits live, then has its value.
    method.results[3].d = 20.0;
    method.results[3].high.reset();
    ChooseMethod(method);
    view->OnConnect();
    view->OnStart();
    ASSERT_TRUE(view->Run().IsMeasuring());
    EXPECT_FALSE(view->MethodList()->isEnabled());

    bool sawWaiting = false;
    bool sawLive = false;
    while (view->Run().IsMeasuring()) {
        Tick();
        if (!view->Run().IsMeasuring()) {
            break;
        }
        ASSERT_TRUE(WaitForWorker(Panel()));
        if (!Panel().Results()) {
            continue;
        }
        sawLive = true;
        EXPECT_TRUE(Panel().ResultsAreLive());
        EXPECT_FALSE(Panel().VerdictText() == QStringLiteral("PASS") ||
                     Panel().VerdictText() == QStringLiteral("FAIL"));
        const ResultValue& high = Panel().Results()->results[3];
        if (!high.value) {
            sawWaiting = true;
            EXPECT_EQ(Panel().ResultsTable()->item(3, 1)->text(), QStringLiteral("not yet"));
            EXPECT_EQ(Panel().ResultsTable()->item(3, 4)->text(), QString());
        }
    }
    EXPECT_TRUE(sawLive);
    EXPECT_TRUE(sawWaiting);
    EXPECT_TRUE(view->MethodList()->isEnabled());

    ASSERT_TRUE(WaitForWorker(Panel()));
    ASSERT_TRUE(Panel().Results());
    EXPECT_FALSE(Panel().ResultsAreLive());
    const MethodResults full = EvaluateMethod(method, view->AnalysedSamples());
    ASSERT_EQ(Panel().Results()->results.size(), full.results.size());
    for (std::size_t i = 0; i < full.results.size(); ++i) {
        EXPECT_EQ(Panel().Results()->results[i].value, full.results[i].value) << i;
        EXPECT_EQ(Panel().Results()->results[i].pass, full.results[i].pass) << i;
    }
    EXPECT_EQ(Panel().VerdictText(), full.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
}

// Guards the verdict of a run still going: a result the run has not reached yet fails nothing
// so far, a computed one that fails fails it.
TEST(VerdictSoFar, WaitsForResultsNotYetReached) {
    const auto result = [](std::optional<double> value, std::optional<bool> pass) {
        ResultValue r;
        r.value = value;
        r.pass = pass;
        return r;
    };
    struct Case {
        std::vector<ResultValue> results;
        std::optional<bool> verdict;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{result(std::nullopt, false)}, std::nullopt},
        {{result(1.0, true), result(std::nullopt, false)}, true},
        {{result(1.0, true), result(2.0, false)}, false},
        {{result(1.0, std::nullopt)}, std::nullopt},
    };
    for (const Case& c : cases) {
        MethodResults results;
        results.results = c.results;
        EXPECT_EQ(VerdictSoFar(results), c.verdict);
    }
}

} // namespace
