// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PlotCanvas.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QPagedPaintDevice;
class QRubberBand;

// Formats of File > Export plot..., chosen by the file name's extension.
enum class PlotFileFormat { Png, Svg, Pdf };
std::optional<PlotFileFormat> PlotFileFormatOf(const QString& path);

// The flow-curve plot on the form: paints the kept picture (only the new samples are drawn
// during a run), tells the point under the mouse, and zooms and pans with mouse and keys:
// the wheel zooms about the cursor, dragging pans, Shift+drag zooms to a box, a double click
// or Home goes back to the automatic range. Ctrl+drag across the plot chooses the shear rates
// the models are fitted on (fitRangeDragged).
class CPlotView : public QWidget {
    Q_OBJECT
  public:
    explicit CPlotView(QWidget* parent = nullptr);
    ~CPlotView() override;

    CFlowCurvePlot& Plot() { return m_canvas.Plot(); }
    const CFlowCurvePlot& Plot() const { return m_canvas.Plot(); }
    const CPlotCanvas& Canvas() const { return m_canvas; }

    // Called before every paint, so the plot reads its sources as they are then.
    std::function<void(CFlowCurvePlot&)> m_sync;

    // Samples were appended: the next paint draws only them when it can.
    void Refresh() { update(); }
    // Anything else about the plot changed: the next paint draws it whole.
    void Redraw();
    void ResetView();

    // Saved points beside the run's, with a name for the legend; false when the chart shows
    // as many as it can already.
    bool AddOverlay(const QString& name, std::vector<double> d, std::vector<double> tau);
    void RemoveOverlay(int index);
    // The overlay whose legend entry is at pos (widget coordinates).
    std::optional<int> OverlayAt(QPoint pos) const;
    // The context menu at pos; empty when there is nothing to offer there.
    std::unique_ptr<QMenu> ContextMenuAt(QPoint pos);

    // What the status bar shows for the point under the mouse; empty when none.
    const QString& HoverText() const { return m_hoverText; }
    QString HoverTextAt(QPoint pos) const;

    // The picture at size (pixels at 96 dpi) into a PNG, SVG or PDF file (by its extension).
    bool Export(const QString& path, QSize size, QString* error) const;
    // The picture on a printer's page, as large as the page allows.
    // The plot on one page under a caption (the sample, run and date), its text and axes sized
    // for reading on paper.
    void Print(QPagedPaintDevice& printer, const QString& caption = {}) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Paint events so far, for tests of the repaint region.
    int Paints() const { return m_paints; }

  signals:
    // The point under the mouse, as HoverText; empty when the mouse leaves it.
    void hoverChanged(const QString& text);
    // Ctrl+drag spanned these shear rates, in 1/s, dMin below dMax.
    void fitRangeDragged(double dMin, double dMax);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // Widget coordinates to the picture's pixels, which are device pixels.
    QPoint ToImage(QPointF pos) const;
    double ImageScale() const;
    void SetHover(const QString& text);
    void Render(QPainter& painter, QSize size, double dpiScale) const;

    CPlotCanvas m_canvas;
    QString m_hoverText;
    std::optional<QPoint> m_dragFrom;
    QPoint m_bandFrom;
    QRubberBand* m_band = nullptr;
    // The band marks a fit range (Ctrl), not a zoom box (Shift).
    bool m_bandIsRange = false;
    int m_paints = 0;
};
