// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowCurvePlot.h"

#include <QImage>
#include <QSize>

// The flow-curve plot kept as an image. While a run adds samples, bringing it up to date draws
// only the new samples onto it; it is drawn whole when its size or scale changes, when the
// ranges would change, or after anything else about the plot changed (mode, view, overlays).
class CPlotCanvas {
  public:
    CFlowCurvePlot& Plot() { return m_plot; }
    const CFlowCurvePlot& Plot() const { return m_plot; }

    // The picture at size (in image pixels) and dpiScale (dots per inch / 96), up to date.
    const QImage& Update(QSize size, double dpiScale = 1.0);
    // The next Update draws the whole picture.
    void Invalidate() { m_valid = false; }

    bool LastUpdateWasFull() const { return m_lastFull; }
    int FullDraws() const { return m_fullDraws; }

  private:
    CFlowCurvePlot m_plot;
    QImage m_image;
    double m_scale = 0.0;
    bool m_valid = false;
    bool m_lastFull = false;
    int m_fullDraws = 0;
};
