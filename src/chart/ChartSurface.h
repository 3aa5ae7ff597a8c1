// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// 0xRRGGBB.
using ChartColor = std::uint32_t;

constexpr ChartColor ChartRgb(int r, int g, int b) {
    return (static_cast<ChartColor>(r & 0xff) << 16) | (static_cast<ChartColor>(g & 0xff) << 8) |
           static_cast<ChartColor>(b & 0xff);
}

struct ChartPen {
    ChartColor color = 0;
    int width = 1;
    bool operator==(const ChartPen&) const = default;
};

struct ChartBrush {
    ChartColor color = 0xffffff;
    bool operator==(const ChartBrush&) const = default;
};

struct ChartFont {
    // Face name and pixel height; weight 400 is normal.
    const char* face = "DejaVu Sans";
    int pixelHeight = 12;
    int weight = 400;
    bool operator==(const ChartFont& o) const {
        return std::string_view(face) == std::string_view(o.face) && pixelHeight == o.pixelHeight &&
               weight == o.weight;
    }
};

struct ChartRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct ChartSize {
    int cx = 0;
    int cy = 0;
};

struct ChartPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ChartPoint&) const = default;
};

// Filled marker shapes; a series draws every mark in its one colour, so marks may be drawn in
// any order and a pixel hit twice looks the same.
enum class ChartShape : std::uint8_t { Square, Circle, Diamond, Triangle, Cross };

// One row of a marker's mask, relative to its centre: pixels x0..x1 inclusive on row dy.
struct ChartSpan {
    int dy = 0;
    int x0 = 0;
    int x1 = 0;
};

// The pixels of a marker of the given shape and radius (2r + 1 across).
std::vector<ChartSpan> ChartMarkSpans(ChartShape shape, int radius);

// Calls plot(x, y) for each pixel of the one-pixel line from (x, y) to (x1, y1), both ends
// included (Bresenham). A raster surface draws each DrawPolyline segment on its own with it, so
// a segment's pixels depend on its two ends only, whatever comes before or after.
template <class Plot> void ForEachLinePixel(int x, int y, int x1, int y1, Plot&& plot) {
    const int dx = x1 > x ? x1 - x : x - x1;
    const int dy = -(y1 > y ? y1 - y : y - y1);
    const int sx = x < x1 ? 1 : -1;
    const int sy = y < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        plot(x, y);
        if (x == x1 && y == y1) {
            break;
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// The drawing operations the chart needs, with the pixel rules its layout counts on. Pens,
// brushes and fonts are values: Select* returns the one it replaces so a caller can give it back.
class CChartSurface {
  public:
    virtual ~CChartSurface() = default;

    virtual ChartPen SelectPen(const ChartPen& pen) = 0;
    virtual ChartBrush SelectBrush(const ChartBrush& brush) = 0;
    virtual ChartFont SelectFont(const ChartFont& font) = 0;
    // Width is the text's advance, height the selected font's line height.
    virtual ChartSize GetTextExtent(std::string_view text) = 0;

    virtual void SetBkColor(ChartColor color) = 0;
    virtual void SetTextColor(ChartColor color) = 0;
    // Transparent: text is drawn without a background box.
    virtual void SetBkMode(bool transparent) = 0;

    // Fills left..right-1 by top..bottom-1 with the selected brush, no outline.
    virtual void PaintRegion(int left, int top, int right, int bottom) = 0;
    // Draws nothing.
    virtual void MoveTo(int x, int y) = 0;
    // Draws from the current position up to, not including, (x, y), which becomes current.
    virtual void LineTo(int x, int y) = 0;
    // Right and bottom are exclusive: the outline covers left..right-1 and top..bottom-1.
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void Ellipse(int left, int top, int right, int bottom) = 0;
    virtual void SetPixel(int x, int y, ChartColor color) = 0;
    // (x, y) is the text's top-left corner.
    virtual void TextOut(int x, int y, std::string_view text) = 0;

    // Batch operations for many points; the defaults go through the calls above, a surface
    // that can do better (direct pixel writes) overrides them. Nothing is drawn outside clip.
    // The marker of shape/radius at every point, filled in color.
    virtual void DrawMarks(ChartShape shape, int radius, ChartColor color, const ChartPoint* points,
                           int count, const ChartRect& clip);
    // Joins the points in order with one-pixel lines (end points included); the points lie
    // inside clip already.
    virtual void DrawPolyline(ChartColor color, const ChartPoint* points, int count);
    // The picture goes to a raster the surface can write pixels into, its polylines drawn with
    // ForEachLinePixel and its marks with ChartMarkSpans; false for vector output.
    virtual bool IsRaster() const { return false; }
};
