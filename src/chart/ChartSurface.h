#pragma once

#include <cstdint>
#include <string_view>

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

struct ChartSize {
    int cx = 0;
    int cy = 0;
};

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
};
