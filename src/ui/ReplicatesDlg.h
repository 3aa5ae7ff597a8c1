// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReportPage.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class CArchiveStore;
class CPlotView;
class QLabel;
class QPushButton;
class QTableWidget;

// The replicate summary of the runs: each result's figures from the archive's SQL, the runs'
// curves (as many as the plot shows) and the mean curve of all of them. nullopt with why when the
// archive fails.
std::optional<ReplicateSummary>
LoadReplicateSummary(CArchiveStore& store, const std::vector<qint64>& runIds, QString& why);

// Replicates in the Runs window: a group's figures and curves, and its PDF summary.
class CReplicatesDlg : public QDialog {
    Q_OBJECT
  public:
    CReplicatesDlg(ReplicateSummary summary, QWidget* parent = nullptr);

    QTableWidget* Table() const { return m_table; }
    CPlotView* PlotView() const { return m_plot; }
    const ReplicateSummary& Summary() const { return m_summary; }
    // Asks for a file and writes the summary as a PDF; false when not written.
    bool OnReport();

  private:
    ReplicateSummary m_summary;
    QTableWidget* m_table = nullptr;
    CPlotView* m_plot = nullptr;
};
