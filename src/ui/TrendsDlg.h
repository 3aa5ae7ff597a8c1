// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveStats.h"
#include "ArchiveTypes.h"
#include "Chart.h"

#include <QDialog>
#include <QWidget>

#include <optional>
#include <vector>

class CArchiveStore;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;

// A control chart of one result over time: each run a point at its start (days since the first),
// the mean, the control limits mean ± 3 sigma and the method's limits as lines; runs outside
// either limits marked apart. A click on a point names its run.
class CTrendChart : public QWidget {
    Q_OBJECT
  public:
    explicit CTrendChart(QWidget* parent = nullptr);
    void SetTrend(const Trend& trend);
    const Trend& Shown() const { return m_trend; }
    // Where run i's point is drawn, in widget coordinates, after a paint; none before one.
    std::optional<QPoint> PointAt(int i) const;
    // The run whose point is within reach of pos, or none.
    std::optional<qint64> RunAt(QPoint pos) const;

  signals:
    void runClicked(qint64 id);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void Draw(QImage& image);

    Trend m_trend;
    QDateTime m_origin;
    std::vector<double> m_x, m_y;       // each run: days since the first, value
    std::vector<double> m_outX, m_outY; // the runs outside either limits
    std::vector<double> m_lineX;        // the chart's x span, for the lines across it
    std::vector<double> m_mean, m_lcl, m_ucl, m_low, m_high;
    std::optional<CChart> m_chart;
    double m_scale = 1.0;
};

// Tools > Trends, and Trends in the Runs window: the chart of a chosen method's result over the
// runs that have it, with the figures beneath; a click on a run opens it.
class CTrendsDlg : public QDialog {
    Q_OBJECT
  public:
    // store: open, used from this thread only. method may name the one to show first.
    CTrendsDlg(CArchiveStore& store, const QString& method = {}, QWidget* parent = nullptr);

    QComboBox* MethodCombo() const { return m_methodCombo; }
    QComboBox* ResultCombo() const { return m_resultCombo; }
    QComboBox* SigmaCombo() const { return m_sigmaCombo; }
    QCheckBox* DateCheck() const { return m_dateCheck; }
    QDateEdit* FromEdit() const { return m_fromEdit; }
    QDateEdit* UntilEdit() const { return m_untilEdit; }
    CTrendChart* Chart() const { return m_chart; }
    QLabel* Figures() const { return m_figures; }
    // Reads the trend of the choices; false (with a message) when the archive fails.
    bool Reload();
    // Loads the run and hands it on; false with a message when it cannot be read.
    bool OpenRun(qint64 id);

  signals:
    void runOpened(const RunData& run);

  private:
    void FillResults();

    CArchiveStore& m_store;
    QComboBox* m_methodCombo = nullptr;
    QComboBox* m_resultCombo = nullptr;
    QComboBox* m_sigmaCombo = nullptr;
    QCheckBox* m_dateCheck = nullptr;
    QDateEdit* m_fromEdit = nullptr;
    QDateEdit* m_untilEdit = nullptr;
    CTrendChart* m_chart = nullptr;
    QLabel* m_figures = nullptr;
};

// The figures beneath the chart, for people: n, mean, SD, sigma and how, the limits and how many
// runs lie outside them.
QString TrendFiguresText(const Trend& trend);
