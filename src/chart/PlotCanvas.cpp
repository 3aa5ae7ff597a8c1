// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlotCanvas.h"

#include "PainterSurface.h"

#include <QPainter>

const QImage& CPlotCanvas::Update(QSize size, double dpiScale) {
    if (m_valid && m_image.size() == size && m_scale == dpiScale) {
        QPainter painter(&m_image);
        CPainterSurface dc(painter);
        if (m_plot.DrawNew(dc)) {
            m_lastFull = false;
            return m_image;
        }
    }
    if (m_image.size() != size) {
        m_image = CreateChartImage(size.width(), size.height());
    } else {
        m_image.fill(Qt::white);
    }
    m_scale = dpiScale;
    {
        QPainter painter(&m_image);
        CPainterSurface dc(painter);
        const ChartRect rect = ChartRectInPicture(size.width(), size.height());
        if (!m_plot.Draw(dc, rect, dpiScale)) {
            // Nothing to plot: the bare plot rectangle, as the form shows it.
            dc.Rectangle(rect.left, rect.top, rect.right + 1, rect.bottom + 1);
        }
    }
    m_valid = true;
    m_lastFull = true;
    ++m_fullDraws;
    return m_image;
}
