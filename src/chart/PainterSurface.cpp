// SPDX-License-Identifier: GPL-3.0-or-later
#include "PainterSurface.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygon>
#include <QStaticText>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace {

QColor ToQColor(ChartColor c) {
    return QColor::fromRgb(static_cast<QRgb>(0xff000000u | c));
}

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Shaping a label costs more than drawing it, and a redraw (a pan step, a resize, a new mode)
// draws mostly the labels it drew before: their widths and laid-out texts are kept across draws,
// per font and text. Per thread, as Qt's text objects are not to be shared between threads;
// emptied when large, as a long session of zooming makes ever new labels.
template <class T> class CTextCache {
  public:
    T* Find(const std::string& key) {
        const auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second;
    }
    T& Add(const std::string& key, T value) {
        if (m_map.size() >= kMaxEntries) {
            m_map.clear();
        }
        return m_map.insert_or_assign(key, std::move(value)).first->second;
    }

  private:
    static constexpr std::size_t kMaxEntries = 2048;
    std::unordered_map<std::string, T> m_map;
};

thread_local CTextCache<int> t_widths;
thread_local CTextCache<QStaticText> t_texts;

} // namespace

CPainterSurface::CPainterSurface(QPainter& painter) : m_painter(painter) {
    m_painter.save();
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    ApplyPen();
    m_painter.setBrush(ToQColor(m_brush.color));
    SelectFont(m_font);
    QPaintDevice* device = m_painter.device();
    const QTransform t = m_painter.deviceTransform();
    if (device && device->devType() == QInternal::Image && t.type() <= QTransform::TxTranslate &&
        !m_painter.hasClipping() &&
        m_painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
        m_painter.opacity() == 1.0) {
        auto* image = static_cast<QImage*>(device);
        const QImage::Format f = image->format();
        if ((f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
             f == QImage::Format_ARGB32_Premultiplied) &&
            image->isDetached()) {
            m_raster = image;
            m_rasterOffset = QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
        }
    }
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
    m_metrics.emplace(m_qfont, m_painter.device());
    // The device's resolution is part of the key: metrics of the same font differ by it.
    const QPaintDevice* device = m_painter.device();
    m_fontKey = std::string(font.face) + '\x1f' + std::to_string(font.pixelHeight) + '\x1f' +
                std::to_string(font.weight) + '\x1f' +
                std::to_string(device ? device->logicalDpiY() : 0) + '\x1f';
    return old;
}

ChartSize CPainterSurface::GetTextExtent(std::string_view text) {
    // Each label is measured for the layout and again where it is drawn; shaping is costly.
    m_key.assign(m_fontKey).append(text);
    const int* known = t_widths.Find(m_key);
    const int width =
        known ? *known : t_widths.Add(m_key, m_metrics->horizontalAdvance(ToQString(text)));
    return {width, m_metrics->height()};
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
    const QPen pen = m_painter.pen();
    m_painter.setPen(m_textColor);
    if (m_raster) {
        // The same glyphs at the same places as drawText, without shaping the text again.
        m_key.assign(m_fontKey).append(text);
        QStaticText* known = t_texts.Find(m_key);
        if (!known) {
            QStaticText laidOut(ToQString(text));
            laidOut.setTextFormat(Qt::PlainText);
            laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
            known = &t_texts.Add(m_key, std::move(laidOut));
        }
        m_painter.drawStaticText(QPoint(x, y), *known);
    } else {
        m_painter.drawText(QPoint(x, y + m_metrics->ascent()), ToQString(text));
    }
    m_painter.setPen(pen);
}

namespace {

// Devices that hold pixels; the rest (PDF, SVG, printer, picture) keep shapes as vectors.
bool IsPixelDevice(const QPaintDevice* device) {
    if (!device) {
        return false;
    }
    switch (device->devType()) {
    case QInternal::Widget:
    case QInternal::Pixmap:
    case QInternal::Image:
    case QInternal::FramebufferObject:
    case QInternal::OpenGL:
        return true;
    default:
        return false;
    }
}

} // namespace

void CPainterSurface::DrawMarks(ChartShape shape, int radius, ChartColor color,
                                const ChartPoint* points, int count, const ChartRect& clip) {
    if (count <= 0) {
        return;
    }
    if (!IsPixelDevice(m_painter.device())) {
        DrawVectorMarks(shape, radius, color, points, count, clip);
        return;
    }
    const std::vector<ChartSpan> spans = ChartMarkSpans(shape, radius);
    if (!m_raster) {
        const QColor c = ToQColor(color);
        for (int i = 0; i < count; ++i) {
            for (const ChartSpan& s : spans) {
                const int y = points[i].y + s.dy;
                const int x0 = std::max(points[i].x + s.x0, clip.left);
                const int x1 = std::min(points[i].x + s.x1 + 1, clip.right);
                if (y >= clip.top && y < clip.bottom && x0 < x1) {
                    FillSpan(x0, y, x1 - x0, 1, c);
                }
            }
        }
        return;
    }
    const std::uint32_t argb = 0xff000000u | color;
    const int ox = m_rasterOffset.x();
    const int oy = m_rasterOffset.y();
    const int left = std::max(clip.left + ox, 0);
    const int right = std::min(clip.right + ox, m_raster->width());
    const int top = std::max(clip.top + oy, 0);
    const int bottom = std::min(clip.bottom + oy, m_raster->height());
    uchar* const bits = m_raster->bits();
    const qsizetype stride = m_raster->bytesPerLine();
    for (int i = 0; i < count; ++i) {
        const int px = points[i].x + ox;
        const int py = points[i].y + oy;
        for (const ChartSpan& s : spans) {
            const int y = py + s.dy;
            if (y < top || y >= bottom) {
                continue;
            }
            const int x0 = std::max(px + s.x0, left);
            const int x1 = std::min(px + s.x1 + 1, right);
            auto* line = reinterpret_cast<std::uint32_t*>(bits + y * stride);
            for (int x = x0; x < x1; ++x) {
                line[x] = argb;
            }
        }
    }
}

void CPainterSurface::DrawVectorMarks(ChartShape shape, int r, ChartColor color,
                                      const ChartPoint* points, int count, const ChartRect& clip) {
    const QColor c = ToQColor(color);
    m_painter.save();
    m_painter.setClipRect(
        QRect(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top),
        Qt::IntersectClip);
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(c);
    QPen crossPen(c, 1);
    crossPen.setCosmetic(true);
    for (int i = 0; i < count; ++i) {
        const int x = points[i].x;
        const int y = points[i].y;
        switch (shape) {
        case ChartShape::Square:
            m_painter.fillRect(QRect(x - r, y - r, 2 * r + 1, 2 * r + 1), c);
            break;
        case ChartShape::Circle:
            m_painter.drawEllipse(QRectF(x - r, y - r, 2 * r + 1, 2 * r + 1));
            break;
        case ChartShape::Diamond:
            m_painter.drawPolygon(QPolygon(
                {QPoint(x - r, y), QPoint(x, y - r), QPoint(x + r + 1, y), QPoint(x, y + r + 1)}));
            break;
        case ChartShape::Triangle:
            m_painter.drawPolygon(
                QPolygon({QPoint(x - r, y - r), QPoint(x + r + 1, y - r), QPoint(x, y + r + 1)}));
            break;
        case ChartShape::Cross:
            m_painter.setPen(crossPen);
            m_painter.drawLine(QPointF(x - r, y - r), QPointF(x + r + 1, y + r + 1));
            m_painter.drawLine(QPointF(x - r, y + r + 1), QPointF(x + r + 1, y - r));
            m_painter.setPen(Qt::NoPen);
            break;
        }
    }
    m_painter.restore();
}

void CPainterSurface::DrawPolyline(ChartColor color, const ChartPoint* points, int count) {
    if (count <= 0) {
        return;
    }
    if (!IsPixelDevice(m_painter.device())) {
        QPolygon polygon(count);
        for (int i = 0; i < count; ++i) {
            polygon[i] = QPoint(points[i].x, points[i].y);
        }
        m_painter.save();
        QPen pen(ToQColor(color), 1);
        pen.setCosmetic(true);
        m_painter.setPen(pen);
        m_painter.drawPolyline(polygon);
        m_painter.restore();
        return;
    }
    const std::uint32_t argb = 0xff000000u | color;
    const QColor qcolor = ToQColor(color);
    const int ox = m_rasterOffset.x();
    const int oy = m_rasterOffset.y();
    const int w = m_raster ? m_raster->width() : 0;
    const int h = m_raster ? m_raster->height() : 0;
    uchar* const bits = m_raster ? m_raster->bits() : nullptr;
    const qsizetype stride = m_raster ? m_raster->bytesPerLine() : 0;
    auto plot = [&](int x, int y) {
        if (!bits) {
            FillSpan(x, y, 1, 1, qcolor);
        } else if (x + ox >= 0 && x + ox < w && y + oy >= 0 && y + oy < h) {
            reinterpret_cast<std::uint32_t*>(bits + (y + oy) * stride)[x + ox] = argb;
        }
    };
    plot(points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) {
        ForEachLinePixel(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, plot);
    }
}

QImage CreateChartImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // 96 dpi: 3780 dots per metre.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(Qt::white);
    return image;
}
