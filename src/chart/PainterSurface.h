// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChartSurface.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPoint>

#include <optional>
#include <string>

class QPainter;

// The chart surface on a QPainter: the form, a QImage or an SVG generator. It switches
// antialiasing off so markers and ticks land on whole pixels.
class CPainterSurface : public CChartSurface {
  public:
    explicit CPainterSurface(QPainter& painter);
    ~CPainterSurface() override;
    CPainterSurface(const CPainterSurface&) = delete;
    CPainterSurface& operator=(const CPainterSurface&) = delete;

    ChartPen SelectPen(const ChartPen& pen) override;
    ChartBrush SelectBrush(const ChartBrush& brush) override;
    ChartFont SelectFont(const ChartFont& font) override;
    ChartSize GetTextExtent(std::string_view text) override;

    void SetBkColor(ChartColor color) override;
    void SetTextColor(ChartColor color) override;
    void SetBkMode(bool transparent) override;

    void PaintRegion(int left, int top, int right, int bottom) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void SetPixel(int x, int y, ChartColor color) override;
    void TextOut(int x, int y, std::string_view text) override;

    // On a plain 32-bit QImage the marks and lines are written straight into its pixels; on
    // any other device (widget, PDF, SVG, printer) they are drawn as shapes.
    void DrawMarks(ChartShape shape, int radius, ChartColor color, const ChartPoint* points,
                   int count, const ChartRect& clip) override;
    void DrawPolyline(ChartColor color, const ChartPoint* points, int count) override;
    bool IsRaster() const override { return m_raster != nullptr; }

  private:
    void ApplyPen();
    void DrawVectorMarks(ChartShape shape, int r, ChartColor color, const ChartPoint* points,
                         int count, const ChartRect& clip);
    void FillSpan(int x, int y, int w, int h, const QColor& color);
    // A box of w x h at (left, top) too thin for an inside is filled in the pen colour here;
    // true when it has an inside to be drawn as a shape.
    bool HasInside(int left, int top, int w, int h);

    QPainter& m_painter;
    ChartPen m_pen;
    ChartBrush m_brush;
    ChartFont m_font;
    QFont m_qfont;
    // Built once per font, not once per label.
    std::optional<QFontMetrics> m_metrics;
    // The selected font as the start of a text cache key, and a key's buffer.
    std::string m_fontKey;
    std::string m_key;
    // The image written directly, and the painter's translation into it; null when the painter
    // transforms, clips or paints elsewhere.
    QImage* m_raster = nullptr;
    QPoint m_rasterOffset;
    QColor m_textColor{Qt::black};
    QPoint m_pos;
};

// A white ARGB image at 96 dpi, so font pixel sizes are image pixels.
QImage CreateChartImage(int width, int height);
