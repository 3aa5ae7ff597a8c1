// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis panel driven through the form: live fits during a run against the simulated
// instrument on a pseudo-terminal (run clock in the test's hand), refits after the trackbar and
// after Open, the model and segment selectors, and the text Copy puts on the clipboard.

#include "test_form_run_support.h"

#include "AnalysisPanel.h"
#include "AnalysisWorker.h"

#include "PlotView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

std::vector<QStringList> ClipboardCells() {
    std::vector<QStringList> cells;
    for (const QString& line :
         QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        cells.push_back(line.split(QLatin1Char('\t')));
    }
    return cells;
}

const AnalysisRow* FindRow(const std::vector<AnalysisRow>& rows, const std::string& name) {
    for (const AnalysisRow& row : rows) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

class AnalysisPanelTest : public SimulatedRunTest {
  protected:
    CAnalysisPanel& Panel() const { return *view->AnalysisPanel(); }

    // A fluid without structure, so its up-curve is the Herschel-Bulkley law alone, ramping up
    // through 15 readings of a 5 s run and down in the 16th.
    void ConnectAndStart() {
        SimOptions options;
        options.thixotropy = 0.0;
        options.rampUpSeconds = 4.2;
        options.rampDownSeconds = 0.6;
        StartSim(options);
        view->OnConnect();
        Edit(IDC_T0)->setText(QStringLiteral("0"));
        view->OnStart();
        ASSERT_TRUE(view->Run().IsMeasuring());
    }

    // Puts exact Bingham points (tau0 2 Pa, eta_p 0.5 Pa·s) up to D = 10, and back 0.1 Pa lower,
    // into a data file and opens it the way File > Open does.
    void OpenBinghamFile() {
        auto file = std::make_unique<CVelkDoc>();
        CVelkDoc& written = *file;
        const double rates[] = {0, 1, 2, 4, 6, 8, 10, 7, 3, 1};
        for (double d : rates) {
            written.m_d[written.m_count] = d;
            written.m_tau[written.m_count] =
                2.0 + 0.5 * d - (d < 10 && written.m_count > 6 ? 0.1 : 0);
            written.m_ratio[written.m_count] = d > 0 ? written.m_tau[written.m_count] / d : 0;
            ++written.m_count;
        }
        const std::string path = dir.filePath(QStringLiteral("bingham.txt")).toStdString();
        std::string error;
        ASSERT_TRUE(written.OnSaveDocument(path, &error)) << error;
        ASSERT_TRUE(doc->OnOpenDocument(path, &error)) << error;
        view->OnInitialUpdate();
    }
};

// Guards the live fit: it must be redone with each repaint of the growing curve, on the points
// the document holds then (on the worker, its result arriving through the event loop), and
// settle on the fluid the instrument simulates; the run's end is the full fit over every sample.
TEST_F(AnalysisPanelTest, LiveFitSettlesOnTheSimulatedFluid) {
    // Each refit charged 10 µs a sample, not the CPU time measured: under a sanitizer's
    // slowdown the allowance held back refits, and the points checked below were not fitted.
    Panel().Pacer().SetClock([](const AnalysisJobResult& r) { return r.jobSamples * 1e-5; });
    ConnectAndStart();
    const SimOptions& fluid = sim->Options();
    int samples = 0;
    std::vector<int> fittedAtRepaint;
    while (view->Run().IsMeasuring()) {
        const int refreshes = Panel().Refreshes();
        Tick();
        if (!view->Run().IsMeasuring()) {
            break;
        }
        ++samples;
        if (samples % 5 == 0) {
            ASSERT_EQ(Panel().Refreshes(), refreshes + 1) << samples;
            ASSERT_TRUE(WaitForWorker(Panel()));
            EXPECT_EQ(Panel().Analysis().points, doc->m_count);
            fittedAtRepaint.push_back(Panel().Analysis().fittedPoints);
        } else {
            EXPECT_EQ(Panel().Refreshes(), refreshes) << "no fit between repaints, " << samples;
        }
        if (samples == 10) {
            // Still on the way up: there is no loop to speak of yet, said once (it stood in
            // the Pa/s and the % line alike).
            const AnalysisRow* loop = FindRow(Panel().Rows(), "loop area");
            ASSERT_NE(loop, nullptr);
            EXPECT_FALSE(loop->value);
            EXPECT_EQ(loop->text, "no loop: no down-curve");
            EXPECT_EQ(std::count_if(Panel().Rows().begin(), Panel().Rows().end(),
                                    [](const AnalysisRow& row) { return row.name == "loop area"; }),
                      1);
        }
    }
    // The reading at rest (D = 0) is left out of every fit.
    EXPECT_EQ(fittedAtRepaint, (std::vector<int>{4, 9, 14}));

    // After the run: the up-curve of 15 readings, the rest point left out; the same analysis
    // velk-fit makes of the run's samples, and no live result arriving later replaces it.
    ASSERT_TRUE(WaitForWorker(Panel()));
    const FlowAnalysis full = AnalyseFlowCurve(view->AnalysedSamples(), Panel().Request());
    ASSERT_EQ(Panel().Analysis().fits.size(), full.fits.size());
    for (std::size_t k = 0; k < full.fits.size(); ++k) {
        EXPECT_EQ(Panel().Analysis().fits[k].aicc, full.fits[k].aicc) << full.fits[k].Name();
    }
    Panel().SelectModel(FlowModel::HerschelBulkley);
    const ModelFit* hb = Panel().Analysis().Find(FlowModel::HerschelBulkley);
    ASSERT_TRUE(hb && hb->ok) << (hb ? hb->failure : "");
    EXPECT_NEAR(hb->parameters[0].value, fluid.yieldStress, 0.05 * fluid.yieldStress);
    EXPECT_NEAR(hb->parameters[1].value, fluid.consistency, 0.05 * fluid.consistency);
    EXPECT_NEAR(hb->parameters[2].value, fluid.flowIndex, 0.05 * fluid.flowIndex);
    const std::optional<YieldStress> yield =
        YieldStressOf(Panel().Analysis(), FlowModel::HerschelBulkley);
    ASSERT_TRUE(yield);
    EXPECT_EQ(FindRow(Panel().Rows(), "yield stress")->value, yield->value);
    EXPECT_EQ(FindRow(Panel().Rows(), "yield from")->text, "herschel-bulkley");
    EXPECT_TRUE(Panel().Analysis().loop.hasDownCurve);

    // The form draws the model shown, over the fitted shear rates.
    ASSERT_FALSE(view->FitCurve().Empty());
    EXPECT_EQ(view->FitCurve().name, "herschel-bulkley fit");
    EXPECT_NEAR(view->FitCurve().tau.back(), EvaluateFlowModel(*hb, view->FitCurve().d.back()),
                1e-12);

    // The trackbar thins the picture, never the numbers: the panel once fitted the thinned
    // points and disagreed with the report (tau0 0.8591 against 0.85 Pa).
    const int before = Panel().Refreshes();
    const std::vector<AnalysisRow> rowsBefore = Panel().Rows();
    auto* trackbar = qobject_cast<QSlider*>(view->Control(IDC_REDUCTION));
    trackbar->setValue(100);
    view->OnReductionReleased();
    EXPECT_EQ(Panel().Refreshes(), before + 1);
    // Thresholds of the Options dialog well above the trackbar's 5 % thin this short run too.
    view->m_settings.m_dThreshold = view->m_settings.m_tauThreshold = 30.0;
    view->Run().ReduceData();
    Panel().Refresh(); // as the repaint after thinning does
    EXPECT_LT(doc->m_count, view->Run().SampleCount());
    EXPECT_EQ(Panel().Analysis().points, view->Run().SampleCount());
    const std::vector<AnalysisRow>& rowsAfter = Panel().Rows();
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    for (std::size_t i = 0; i < rowsAfter.size(); ++i) {
        EXPECT_EQ(rowsAfter[i].value, rowsBefore[i].value) << rowsAfter[i].name;
        EXPECT_EQ(rowsAfter[i].text, rowsBefore[i].text) << rowsAfter[i].name;
    }
    EXPECT_TRUE(Panel().Summary().contains(QStringLiteral("not the thinned plot")))
        << Panel().Summary().toStdString();
}

// Guards the refit on Open and the selectors: each model shows exactly its own parameters with
// their units, and each segment fits its own points.
TEST_F(AnalysisPanelTest, OpenRefitsAndSelectorsChangeTheTable) {
    OpenBinghamFile();
    Panel().SelectSegment(Segment::Up);
    Panel().SelectModel(FlowModel::Bingham);
    EXPECT_EQ(Panel().Analysis().points, 10);
    EXPECT_EQ(Panel().Analysis().fittedPoints, 6); // D = 1 .. 10, the rest point left out
    EXPECT_NEAR(FindRow(Panel().Rows(), "tau0")->value.value_or(0), 2.0, 1e-9);
    EXPECT_NEAR(FindRow(Panel().Rows(), "eta_p")->value.value_or(0), 0.5, 1e-9);
    EXPECT_NEAR(FindRow(Panel().Rows(), "yield stress")->value.value_or(0), 2.0, 1e-9);
    EXPECT_EQ(FindRow(Panel().Rows(), "yield from")->text, "bingham");

    struct Case {
        FlowModel model;
        std::vector<std::pair<std::string, std::string>> parameters; // key, unit
    };
    const Case cases[] = {
        {FlowModel::Newton, {{"eta", "Pa·s"}}},
        {FlowModel::PowerLaw, {{"K", "Pa·sⁿ"}, {"n", ""}}},
        {FlowModel::Bingham, {{"tau0", "Pa"}, {"eta_p", "Pa·s"}}},
        {FlowModel::Casson, {{"tau0", "Pa"}, {"eta_c", "Pa·s"}}},
        {FlowModel::HerschelBulkley, {{"tau0", "Pa"}, {"K", "Pa·sⁿ"}, {"n", ""}}},
    };
    for (const Case& c : cases) {
        Panel().SelectModel(c.model);
        const std::vector<AnalysisRow>& rows = Panel().Rows();
        EXPECT_EQ(rows[0].text, FlowModelName(c.model));
        for (std::size_t i = 0; i < c.parameters.size(); ++i) {
            EXPECT_EQ(rows[2 + i].name, c.parameters[i].first) << FlowModelName(c.model);
            EXPECT_EQ(rows[2 + i].unit, c.parameters[i].second) << FlowModelName(c.model);
        }
        EXPECT_EQ(rows[2 + c.parameters.size()].name, "R²") << FlowModelName(c.model);
        // The table on screen shows the same rows.
        EXPECT_EQ(Panel().Table()->rowCount(), static_cast<int>(rows.size()));
        EXPECT_EQ(Panel().Table()->item(2, 0)->text().toStdString(), c.parameters[0].first);
    }

    Panel().SelectModel(std::nullopt);
    EXPECT_EQ(Panel().Rows()[0].text,
              std::string(FlowModelName(*Panel().Analysis().best)) + " (best)");

    const std::pair<Segment, int> segments[] = {
        {Segment::Up, 6}, {Segment::Down, 4}, {Segment::All, 9}};
    for (const auto& [segment, fitted] : segments) {
        Panel().SelectSegment(segment);
        EXPECT_EQ(Panel().Analysis().segment, segment);
        EXPECT_EQ(Panel().Analysis().fittedPoints, fitted) << SegmentName(segment);
        EXPECT_EQ(FindRow(Panel().Rows(), "fitted points")->value, fitted);
    }
}

// Guards Copy: one line per row, four tab-separated cells, numbers with '.' that a spreadsheet
// reads back to the values fitted.
// The viscosity curve: eta = tau/D against D on log-log axes, with the fitted model's line as
// eta over the shear rates it was fitted on and nowhere else; a unit chosen in Options goes to
// the axis, the table and the clipboard while the fit itself stays in SI. With VELK_SCREENSHOT
// set to a PNG path, the form is saved there (docs/plot-viscosity.png is made so).
TEST_F(AnalysisPanelTest, ViscosityPlotShowsEtaOnLogAxesWithTheFitInTheChosenUnits) {
    OpenBinghamFile();
    Panel().SelectModel(FlowModel::Bingham);
    qobject_cast<QPushButton*>(view->Control(PlotModeControlId(kPlotViscosity)))->click();
    ASSERT_EQ(view->m_plotMode, kPlotViscosity);
    view->resize(view->FormSize());
    view->PlotView()->grab();
    const CChart* chart = view->PlotView()->Plot().Chart();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->m_xAxis, ChartAxisKind::Log);
    EXPECT_EQ(chart->m_yAxis, ChartAxisKind::Log);
    EXPECT_EQ(chart->m_yTitle, "η [Pa·s]");

    // The line: eta of the fit, from the smallest to the largest D fitted (1 to 10 1/s).
    const ModelFit* bingham = Panel().Analysis().Find(FlowModel::Bingham);
    ASSERT_TRUE(bingham && bingham->ok);
    const ChartSeries* line = nullptr;
    for (int s = 0; s < chart->m_seriesCount; ++s) {
        if (chart->m_looks[s].name && std::string(chart->m_looks[s].name) == "bingham fit") {
            line = &chart->m_series[s];
        }
    }
    ASSERT_NE(line, nullptr);
    EXPECT_DOUBLE_EQ(line->X(0), 1.0);
    EXPECT_DOUBLE_EQ(line->X(line->pointCount - 1), 10.0);
    for (int i = 0; i < line->pointCount; i += 33) {
        EXPECT_NEAR(line->Y(i), EvaluateFlowModel(*bingham, line->X(i)) / line->X(i), 1e-12);
    }

    view->SetUnits({ViscosityUnit::MilliPascalSecond, StressUnit::DynePerSquareCentimetre});
    view->PlotView()->grab();
    chart = view->PlotView()->Plot().Chart();
    EXPECT_EQ(chart->m_yTitle, "η [mPa·s]");
    for (int s = 0; s < chart->m_seriesCount; ++s) {
        if (chart->m_looks[s].name && std::string(chart->m_looks[s].name) == "bingham fit") {
            const ChartSeries& shown = chart->m_series[s];
            EXPECT_NEAR(shown.Y(0), 1000.0 * EvaluateFlowModel(*bingham, 1.0), 1e-9);
        }
    }
    const std::vector<AnalysisRow> rows = Panel().ShownRows();
    EXPECT_NEAR(*FindRow(rows, "eta_p")->value, 1000.0 * bingham->parameters[1].value, 1e-9);
    EXPECT_EQ(FindRow(rows, "eta_p")->unit, "mPa·s");
    EXPECT_NEAR(*FindRow(rows, "tau0")->value, 10.0 * bingham->parameters[0].value, 1e-12);
    EXPECT_EQ(FindRow(rows, "tau0")->unit, "dyn/cm²");
    // The stored results stay SI.
    EXPECT_EQ(FindRow(Panel().Rows(), "tau0")->value, bingham->parameters[0].value);
    Panel().OnCopy();
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("\tdyn/cm²\n")));

    if (const char* shot = std::getenv("VELK_SCREENSHOT")) {
        view->SetUnits({});
        EXPECT_TRUE(SaveFormPicture(*view, Panel(), QString::fromLocal8Bit(shot)));
    }
}

TEST_F(AnalysisPanelTest, CopyPutsTheTableAsTabSeparatedText) {
    OpenBinghamFile();
    Panel().SelectModel(FlowModel::Bingham);
    Panel().OnCopy();
    const std::vector<QStringList> cells = ClipboardCells();
    ASSERT_EQ(cells.size(), Panel().Rows().size() + 1);
    EXPECT_EQ(cells[0], (QStringList{"quantity", "value", "std. error", "unit"}));
    for (const QStringList& line : cells) {
        EXPECT_EQ(line.size(), 4) << line.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_EQ(cells[1], (QStringList{"model", "bingham", "", ""}));
    EXPECT_EQ(cells[3][0], QStringLiteral("tau0"));
    EXPECT_NEAR(cells[3][1].toDouble(), 2.0, 1e-5);
    EXPECT_EQ(cells[3][3], QStringLiteral("Pa"));
    EXPECT_EQ(cells[4][0], QStringLiteral("eta_p"));
    EXPECT_NEAR(cells[4][1].toDouble(), 0.5, 1e-5);
    EXPECT_EQ(cells[4][3], QStringLiteral("Pa·s"));
    const QStringList loopLine = cells[7];
    EXPECT_EQ(loopLine[0], QStringLiteral("loop area"));
    ASSERT_TRUE(Panel().Analysis().loop.area) << Panel().Analysis().loop.noLoop;
    EXPECT_NEAR(loopLine[1].toDouble(), *Panel().Analysis().loop.area, 1e-5);
    EXPECT_EQ(loopLine[3], QStringLiteral("Pa/s"));
}

// Guards the text form of rows without a value or a standard error: the cell says why, and the
// columns stay aligned for the spreadsheet.
TEST(AnalysisTableText, EmptyCellsKeepTheColumns) {
    const std::vector<AnalysisRow> rows = {
        {"n", 0.612345678, std::nullopt, "", ""},
        {"tau0", 0.0, std::nullopt, "Pa", ""},
        {"K", 1234567.0, 0.0012345678, "Pa·sⁿ", ""},
        {"loop area", std::nullopt, std::nullopt, "Pa/s", "no down-curve yet"},
    };
    EXPECT_EQ(AnalysisTableText(rows), "quantity\tvalue\tstd. error\tunit\n"
                                       "n\t0.612346\t\t\n"
                                       "tau0\t0\t\tPa\n"
                                       "K\t1.23457e+06\t0.00123457\tPa·sⁿ\n"
                                       "loop area\tno down-curve yet\t\tPa/s\n");
}

} // namespace
