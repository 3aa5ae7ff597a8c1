#include "PainterSurface.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <cstdlib>

namespace {

QColor ToQColor(ChartColor c) {
    return QColor::fromRgb(static_cast<QRgb>(0xff000000u | c));
}

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CPainterSurface::CPainterSurface(QPainter& painter) : m_painter(painter) {
    m_painter.save();
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    ApplyPen();
    m_painter.setBrush(ToQColor(m_brush.color));
    SelectFont(m_font);
}

CPainterSurface::~CPainterSurface() {
    m_painter.restore();
}

void CPainterSurface::ApplyPen() {
    // A cosmetic pen stays one device pixel wide whatever the painter's transform.
    QPen pen(ToQColor(m_pen.color), 1);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    m_painter.setPen(pen);
}

ChartPen CPainterSurface::SelectPen(const ChartPen& pen) {
    const ChartPen old = m_pen;
    m_pen = pen;
    ApplyPen();
    return old;
}

ChartBrush CPainterSurface::SelectBrush(const ChartBrush& brush) {
    const ChartBrush old = m_brush;
    m_brush = brush;
    m_painter.setBrush(ToQColor(brush.color));
    return old;
}

ChartFont CPainterSurface::SelectFont(const ChartFont& font) {
    const ChartFont old = m_font;
    m_font = font;
    m_qfont = QFont(QString::fromUtf8(font.face));
    m_qfont.setStyleHint(QFont::SansSerif);
    m_qfont.setPixelSize(font.pixelHeight > 0 ? font.pixelHeight : 1);
    m_qfont.setWeight(static_cast<QFont::Weight>(font.weight));
    m_painter.setFont(m_qfont);
    return old;
}

ChartSize CPainterSurface::GetTextExtent(std::string_view text) {
    const QFontMetrics fm(m_qfont, m_painter.device());
    return {fm.horizontalAdvance(ToQString(text)), fm.height()};
}

void CPainterSurface::SetBkColor(ChartColor color) {
    m_painter.setBackground(ToQColor(color));
}

void CPainterSurface::SetTextColor(ChartColor color) {
    m_textColor = ToQColor(color);
}

void CPainterSurface::SetBkMode(bool transparent) {
    m_painter.setBackgroundMode(transparent ? Qt::TransparentMode : Qt::OpaqueMode);
}

void CPainterSurface::PaintRegion(int left, int top, int right, int bottom) {
    if (right > left && bottom > top) {
        m_painter.fillRect(QRect(left, top, right - left, bottom - top), ToQColor(m_brush.color));
    }
}

void CPainterSurface::MoveTo(int x, int y) {
    m_pos = QPoint(x, y);
}

void CPainterSurface::FillSpan(int x, int y, int w, int h, const QColor& color) {
    m_painter.fillRect(QRect(x, y, w, h), color);
}

void CPainterSurface::LineTo(int x, int y) {
    // QPainter's aliased lines include the end pixel, and its flat cap drops the wrong end on
    // some slopes, so the pixels are stepped here and filled as runs along the major axis.
    const QColor color = ToQColor(m_pen.color);
    int cx = m_pos.x();
    int cy = m_pos.y();
    const int dx = std::abs(x - cx);
    const int dy = std::abs(y - cy);
    const int sx = x > cx ? 1 : -1;
    const int sy = y > cy ? 1 : -1;
    const bool horizontal = dx >= dy;
    const int steps = horizontal ? dx : dy;
    int err = (horizontal ? dx : dy) / 2;
    int runX = cx;
    int runY = cy;
    int runLen = 0;
    auto flush = [&] {
        if (runLen == 0) {
            return;
        }
        if (horizontal) {
            FillSpan(sx > 0 ? runX : runX - runLen + 1, runY, runLen, 1, color);
        } else {
            FillSpan(runX, sy > 0 ? runY : runY - runLen + 1, 1, runLen, color);
        }
        runLen = 0;
    };
    for (int i = 0; i < steps; ++i) {
        if (runLen == 0) {
            runX = cx;
            runY = cy;
        }
        ++runLen;
        // Advance to the next pixel; a step across the minor axis closes the run.
        if (horizontal) {
            cx += sx;
            err -= dy;
            if (err < 0) {
                err += dx;
                flush();
                cy += sy;
            }
        } else {
            cy += sy;
            err -= dx;
            if (err < 0) {
                err += dy;
                flush();
                cx += sx;
            }
        }
    }
    flush();
    m_pos = QPoint(x, y);
}

bool CPainterSurface::HasInside(int left, int top, int w, int h) {
    if (w <= 0 || h <= 0) {
        return false;
    }
    if (w < 3 || h < 3) {
        // No room for an inside: the outline covers it all.
        FillSpan(left, top, w, h, ToQColor(m_pen.color));
        return false;
    }
    return true;
}

void CPainterSurface::Rectangle(int left, int top, int right, int bottom) {
    const int w = right - left;
    const int h = bottom - top;
    // With a one-pixel pen, drawRect(x, y, w, h) outlines x..x+w inclusive.
    if (HasInside(left, top, w, h)) {
        m_painter.drawRect(QRect(left, top, w - 1, h - 1));
    }
}

void CPainterSurface::Ellipse(int left, int top, int right, int bottom) {
    const int w = right - left;
    const int h = bottom - top;
    if (HasInside(left, top, w, h)) {
        m_painter.drawEllipse(QRect(left, top, w - 1, h - 1));
    }
}

void CPainterSurface::SetPixel(int x, int y, ChartColor color) {
    FillSpan(x, y, 1, 1, ToQColor(color));
}

void CPainterSurface::TextOut(int x, int y, std::string_view text) {
    const QFontMetrics fm(m_qfont, m_painter.device());
    const QPen pen = m_painter.pen();
    m_painter.setPen(m_textColor);
    m_painter.drawText(QPoint(x, y + fm.ascent()), ToQString(text));
    m_painter.setPen(pen);
}

QImage CreateChartImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // 96 dpi: 3780 dots per metre.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(Qt::white);
    return image;
}
