// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowAnalysis.h"
#include "FlowCurvePlot.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CVelkDoc;
class QComboBox;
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

// The rows as tab-separated lines under a header line, for a spreadsheet. Numbers keep '.' and
// six significant digits whatever the locale.
std::string AnalysisTableText(const std::vector<AnalysisRow>& rows);

// The line of the model shown between the shear rates it was fitted on, spaced evenly in log D
// so the bend near D = 0 is drawn smoothly on both kinds of axes. Empty when it did not fit.
FlowCurveFit FitCurveOf(const FlowAnalysis& analysis, std::optional<FlowModel> chosen,
                        std::optional<std::pair<double, double>> dRange);

// The analysis beside the plot: model and segment selectors, the table and Copy. Refresh() fits
// again; the form calls it whenever the curve it shows changes. The results come from every
// valid sample the source gives (a run's, not the thinned points the plot shows), so thinning
// changes the picture and never the numbers. All five models of a 500-point run fit in about a
// millisecond, so the fit runs on the UI thread.
class CAnalysisPanel : public QWidget {
    Q_OBJECT
  public:
    using SampleSource = std::function<FlowSamples()>;
    // Without a source the panel analyses the document's points.
    explicit CAnalysisPanel(const CVelkDoc* doc, QWidget* parent = nullptr);
    void SetSampleSource(SampleSource source);

    void Refresh();
    // Puts the table on the clipboard as tab-separated text.
    void OnCopy();

    // The chosen model (empty: the best) and segment; the selectors follow.
    void SelectModel(std::optional<FlowModel> model);
    void SelectSegment(Segment segment);
    std::optional<FlowModel> SelectedModel() const;
    Segment SelectedSegment() const;

    const FlowAnalysis& Analysis() const { return m_analysis; }
    const std::vector<AnalysisRow>& Rows() const { return m_rows; }
    QTableWidget* Table() const { return m_table; }
    QString Summary() const;
    int Refreshes() const { return m_refreshes; }

  signals:
    // The line of the model shown, for the plot; empty when no model fitted.
    void fitCurveChanged(const FlowCurveFit& fit);

  private:
    void ShowRows();
    void FitTableToRows();

    FlowSamples Samples() const;

    const CVelkDoc* m_doc;
    SampleSource m_source;
    FlowAnalysis m_analysis;
    std::optional<std::pair<double, double>> m_dRange;
    std::vector<AnalysisRow> m_rows;
    int m_refreshes = 0;
    QComboBox* m_modelList = nullptr;
    QComboBox* m_segmentList = nullptr;
    QLabel* m_summary = nullptr;
    QTableWidget* m_table = nullptr;
};
