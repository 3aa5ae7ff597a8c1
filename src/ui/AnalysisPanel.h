// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowAnalysis.h"
#include "FlowCurvePlot.h"
#include "LiveAnalysis.h"
#include "MethodResults.h"
#include "Units.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CAnalysisWorker;
class CVelkDoc;
struct MethodJob;
class QComboBox;
class QLineEdit;
class QLabel;
class QTableWidget;

// One line of the analysis table; the same rows fill the panel and the clipboard.
struct AnalysisRow {
    std::string name;
    std::optional<double> value;
    std::optional<double> stdError;
    std::string unit;
    // Shown instead of the value when there is none ("no down-curve yet", "cannot fit: ...").
    std::string text;
};

// The rows for the model shown (chosen, or the best one when chosen is empty): the model, its
// parameters with units and standard errors, R², RMSE, the loop area in Pa/s and in %, the yield
// stress and the model it came from.
std::vector<AnalysisRow> AnalysisRows(const FlowAnalysis& analysis,
                                      std::optional<FlowModel> chosen);

// The same rows with every value, standard error and unit in the units chosen.
std::vector<AnalysisRow> RowsInUnits(std::vector<AnalysisRow> rows, const UnitChoice& units);

// The rows as tab-separated lines under a header line, for a spreadsheet. Numbers keep '.' and
// six significant digits whatever the locale.
std::string AnalysisTableText(const std::vector<AnalysisRow>& rows);

// The line of the model shown between the shear rates it was fitted on, spaced evenly in log D
// so the bend near D = 0 is drawn smoothly on both kinds of axes. Empty when it did not fit.
FlowCurveFit FitCurveOf(const FlowAnalysis& analysis, std::optional<FlowModel> chosen,
                        std::optional<std::pair<double, double>> dRange);

// The verdict of a run still going, from the results it can already give: false once one of
// them fails its limits, true while all that have limits and a value pass, empty while none
// with limits has a value yet. A result the run has not reached yet fails nothing so far.
std::optional<bool> VerdictSoFar(const MethodResults& results);

// The analysis beside the plot: model, segment, objective and fit-range selectors, the table
// and Copy. Refresh() fits again; the form calls it whenever the curve it shows changes. The
// results come from every valid sample the source gives (a run's, not the thinned points the
// plot shows), so thinning changes the picture and never the numbers.
//
// While the live predicate holds (a run is going), a refit runs on a worker thread over a copy
// of at most kLiveFitSamples of the samples, and only as often as the run's CPU allowance for
// them lets it (CLiveFitPacer): the UI thread only copies the samples and, when the result
// comes back, shows it. Otherwise (the run's end, a file, another selection after the run) the
// fit is made at once over all samples, as velk-fit makes it, and anything still on the worker
// is dropped.
class CAnalysisPanel : public QWidget {
    Q_OBJECT
  public:
    using SampleSource = std::function<FlowSamples()>;
    using TemperatureSource = std::function<RunTemperature()>;
    // Without a source the panel analyses the document's points.
    explicit CAnalysisPanel(const CVelkDoc* doc, QWidget* parent = nullptr);
    ~CAnalysisPanel() override;
    void SetSampleSource(SampleSource source);
    // The temperature of the run the samples come from (its RunEnd's once it ended), which a
    // method's temperature results are judged by; without a source there is none.
    void SetTemperatureSource(TemperatureSource source);
    // While it returns true, refits are live ones on the worker.
    void SetLiveWhile(std::function<bool()> live);

    // The QC method whose results and verdict the panel shows under the fits; its analysis
    // takes the selectors' place (they show it, locked). nullptr: none, the free selectors.
    void SetMethod(std::shared_ptr<const MethodJob> method);
    const MethodJob* MethodAtHand() const { return m_method.get(); }
    // The method's results as shown: over every sample, or while a run goes a preview of them.
    const std::optional<MethodResults>& Results() const { return m_results; }
    bool ResultsAreLive() const { return m_resultsLive; }
    // None until a method was first chosen.
    QTableWidget* ResultsTable() const { return m_resultsTable; }
    // "PASS", "FAIL", "PASS so far", "FAIL so far" or "" (no method, nothing to judge yet).
    QString VerdictText() const;

    void Refresh();
    // Puts the table on the clipboard as tab-separated text.
    void OnCopy();

    // The chosen model (empty: the best) and segment; the selectors follow.
    void SelectModel(std::optional<FlowModel> model);
    void SelectSegment(Segment segment);
    void SelectObjective(FitObjective objective);
    // The fit range in 1/s; empty ends are open. The fields follow.
    void SelectDRange(std::optional<double> dMin, std::optional<double> dMax);
    std::optional<FlowModel> SelectedModel() const;
    Segment SelectedSegment() const;
    FitObjective SelectedObjective() const;
    // What the selectors ask for; a D range field that does not hold a number >= 0 is open.
    FlowAnalysisRequest Request() const;

    // The units values are shown and copied in.
    void SetUnits(const UnitChoice& units);
    const UnitChoice& Units() const { return m_units; }

    const FlowAnalysis& Analysis() const { return m_analysis; }
    // The rows in SI units, and as shown.
    const std::vector<AnalysisRow>& Rows() const { return m_rows; }
    std::vector<AnalysisRow> ShownRows() const { return RowsInUnits(m_rows, m_units); }
    QTableWidget* Table() const { return m_table; }
    QComboBox* ObjectiveList() const { return m_objectiveList; }
    QLineEdit* DMinField() const { return m_dMinEdit; }
    QLineEdit* DMaxField() const { return m_dMaxEdit; }
    QString Summary() const;
    // Refits asked for, and live ones started on the worker.
    int Refreshes() const { return m_refreshes; }
    int LiveJobs() const { return m_liveJobs; }
    // The samples the shown results were fitted from; fewer than the run's while it runs.
    int ResultSamples() const { return m_resultSamples; }
    // Analysis CPU spent on live refits since the run began, in seconds.
    double LiveCpuSeconds() const { return m_pacer.Spent(); }
    // The pacer of live refits, for its clock.
    CLiveFitPacer& Pacer() { return m_pacer; }
    CAnalysisWorker& Worker() const { return *m_worker; }

    // What a refresh costs the UI thread, apart for the benchmark: the copy and queueing of a
    // live job, and showing a result. Unpaced, every call queues a job (the benchmark's worst
    // case); paced, only those the run's CPU allowance lets through.
    void QueueLiveFit(bool paced = true);
    void ShowResult(const AnalysisJobResult& result,
                    const std::optional<MethodResults>& results = std::nullopt);

  signals:
    // The line of the model shown, for the plot; empty when no model fitted.
    void fitCurveChanged(const FlowCurveFit& fit);
    // New results are shown (a live one from the worker included).
    void analysisChanged();

  private:
    void ShowRows();
    void FitTableToRows();
    void OnRangeEdited();
    void ShowMethodResults();
    void LockSelectors(bool locked);

    FlowSamples Samples() const;

    const CVelkDoc* m_doc;
    SampleSource m_source;
    TemperatureSource m_temperature;
    std::function<bool()> m_live;
    FlowAnalysis m_analysis;
    std::optional<std::pair<double, double>> m_dRange;
    std::vector<AnalysisRow> m_rows;
    UnitChoice m_units;
    int m_refreshes = 0;
    int m_liveJobs = 0;
    int m_resultSamples = 0;
    int m_liveRunSamples = 0;
    // The selection of the last fit asked for.
    FlowAnalysisRequest m_liveRequest;
    CLiveFitPacer m_pacer;
    std::shared_ptr<const MethodJob> m_method;
    // The method of the last live job, so a change of method is never held back by the pacer.
    std::shared_ptr<const MethodJob> m_liveMethod;
    std::optional<MethodResults> m_results;
    bool m_resultsLive = false;
    CAnalysisWorker* m_worker = nullptr;
    QComboBox* m_modelList = nullptr;
    QComboBox* m_segmentList = nullptr;
    QComboBox* m_objectiveList = nullptr;
    QLineEdit* m_dMinEdit = nullptr;
    QLineEdit* m_dMaxEdit = nullptr;
    QLabel* m_summary = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_methodLabel = nullptr;
    QTableWidget* m_resultsTable = nullptr;
    QLabel* m_verdict = nullptr;
};
