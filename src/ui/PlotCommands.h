// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <vector>

class CPlotView;
class QWidget;

// The commands on the plot as a whole: saved runs beside the form's points (File > Compare and
// the Runs window's Compare), File > Export plot and File > Print. Messages go over owner,
// dialogs over its window.
class CPlotCommands {
  public:
    CPlotCommands(QWidget& owner, CPlotView& plot) : m_owner(owner), m_plot(plot) {}

    // False, after telling the user, when the plot has as many overlays as it can show.
    bool RoomForOverlay();
    // Saved points beside the run's, named in the legend; false when the plot holds its most.
    bool AddOverlay(const QString& name, std::vector<double> d, std::vector<double> tau);
    // File > Compare...: a saved data file's points as an overlay.
    bool OnCompare();
    // File > Export plot...: the plot as an image of a size the user chooses.
    bool OnExportPlot();
    // File > Print...: the plot on paper, through the print preview.
    // caption: the sample, run and date printed over the plot.
    void OnPrint(const QString& caption = {});

  private:
    QWidget& m_owner;
    CPlotView& m_plot;
};
