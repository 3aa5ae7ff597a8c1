// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChartSurface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads element k of an array of some type, k element sizes past data, as a double.
using ChartAccessor = double (*)(const void* data, int k);
using ChartTransform = double (*)(double value);
// Marker at pixel (x, y); unit is 1 or 4 and sizes the marker.
using ChartMarker = void (*)(CChartSurface& dc, int x, int y, int unit);

// Room for ten overlays beside a run's up and down curves and a fitted curve.
constexpr int kChartMaxSeries = 16;
constexpr int kChartElementTypes = 13;

// Element types of AddSeries.
enum ChartElementType {
    kChartFloat = 0,
    kChartDouble = 1,
    kChartInt8 = 3,
    kChartUInt8 = 4,
    kChartInt16 = 5,
    kChartUInt16 = 6,
    kChartInt32 = 7,
    kChartUInt32 = 8,
    kChartIndex = 11,
};

struct ChartSeries {
    int pointCount = 0;
    const void* xData = nullptr;
    const void* yData = nullptr;
    int style = 0;
    ChartAccessor xAccessor = nullptr;
    ChartAccessor yAccessor = nullptr;
    int xStride = 1;
    int yStride = 1;
    ChartTransform xTransform = nullptr;
    ChartTransform yTransform = nullptr;

    double X(int i) const { return xTransform(xAccessor(xData, xStride * i)); }
    double Y(int i) const { return yTransform(yAccessor(yData, yStride * i)); }
};

enum class ChartAxisKind : std::uint8_t { Linear, Log };

// The ranges of both axes in data values (not logarithms, on a log axis).
struct ChartView {
    double xMin = 0.0;
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    bool operator==(const ChartView&) const = default;
};

// A series drawn in one colour: its marks, the line joining them in point order, and a bigger
// cross for flagged points. One colour per series makes the picture independent of the order
// in which its pixels are drawn, which the pixel thinning and the incremental draw rely on.
struct ChartLook {
    bool enabled = false;
    ChartColor color = 0;
    ChartShape shape = ChartShape::Square;
    bool marks = true;
    bool line = false;
    // The legend's text; a series without one has no legend entry.
    const char* name = nullptr;
    // Per point, nonzero: marked with a cross instead of the shape. May be null.
    const std::uint8_t* flagged = nullptr;
    // Points before this index are joined by the line but not marked (a curve continuing
    // another one's last point).
    int firstMark = 0;
    // Readings whose value is not the true one (cut off by the range): marked at the edge of the
    // plot area, never joined, and left out of the automatic ranges. +inf and -inf in a
    // coordinate stand for the far and the near edge; NaN for the near edge; a finite value is
    // kept, within the area.
    bool atEdge = false;
};

// The "%g" label of a value, with '.' as the decimal point whatever the locale.
std::string FormatChartNumber(double value);

// Widens a range whose bounds are equal by |bound| + 1 on each side; a range too narrow for
// its magnitude to be stepped (bounds a few units in the last place apart) is widened the same
// way around its lower bound. False when the result still cannot carry ticks (not finite).
bool PrepareChartRange(double& min, double& max);

// An XY chart over the caller's arrays, built, drawn and discarded within one repaint.
class CChart {
  public:
    CChart(CChartSurface& dc, const ChartRect& rect);

    void AddSeries(int pointCount, const void* xData, const void* yData, int style, int xType,
                   int yType, int xStride, int yStride, ChartTransform xTransform,
                   ChartTransform yTransform);
    void SetLook(int series, const ChartLook& look);
    // 1 when drawn; 0 with no series (nothing touched) or when the plot area is too small.
    int Draw();
    // After a successful Draw: draws only the points the series gained since, when the picture
    // would be the same as a full Draw (the ranges hold them, only the last drawn series grew,
    // no series shrank). False when a full Draw is needed; then nothing has been drawn.
    bool DrawNew();

    // The ranges of the last draw in data values.
    ChartView View() const;
    // The view after zooming by factor (above 1 zooms in) about a pixel, or panning by pixels;
    // on a log axis both act on the logarithm. Need a laid-out chart.
    ChartView ZoomedView(int px, int py, double factor) const;
    ChartView PannedView(int dx, int dy) const;
    ChartView ViewOfPixels(const ChartRect& box) const;
    double PixelToX(int px) const;
    double PixelToY(int py) const;
    // A value in axis units: itself, or its logarithm on a log axis (NaN for values <= 0).
    double AxisX(double x) const;
    double AxisY(double y) const;
    // The marker radius of the look series at the last draw.
    int MarkRadius() const { return m_markRadius; }

    int XToPixel(double x) const;
    int YToPixel(double y) const;
    // Where an atEdge point (data values) is marked: inside the plot area of the last draw.
    ChartPoint EdgePixel(double x, double y) const;

    // Widens min/max to the outer ticks of a round step near n intervals and gives the largest
    // label height ('x') or width ('y') plus 6.
    int ComputeTicks(char axis, int n, double& min, double& max, double& first, double& last,
                     double& step);
    bool DrawAxes();

    CChartSurface* m_pDC;
    ChartMarker m_drawMarker = nullptr;
    ChartRect m_rect;
    double m_scale = 1.0;
    int m_marginDivX = 40;
    int m_marginDivY = 40;
    int m_seriesCount = 0;
    ChartSeries m_series[kChartMaxSeries];
    ChartAccessor m_accessors[kChartElementTypes];
    double m_xMin = 0.0;
    double m_xMax = 1.0;
    double m_yMin = 0.0;
    double m_yMax = 1.0;
    double m_xScale = 1.0;
    double m_yScale = 1.0;
    int m_originX = 0;
    int m_originY = 0;
    ChartRect m_frame;
    ChartColor m_penColor = ChartRgb(0, 0, 0);
    ChartColor m_backColor = ChartRgb(255, 255, 255);
    // The marker size of the last draw: 1, or 4 on a chart at least 1000 units wide.
    int m_markerUnit = 1;

    ChartLook m_looks[kChartMaxSeries];
    ChartAxisKind m_xAxis = ChartAxisKind::Linear;
    ChartAxisKind m_yAxis = ChartAxisKind::Linear;
    // Titles with units, drawn below the x labels and above the y labels; a note (such as how
    // many points were left out) below, at the left. A chart without any keeps the plain layout.
    std::string m_xTitle;
    std::string m_yTitle;
    std::string m_note;
    // Draw the frame, axes and note even without a series (an empty plot that says what to do).
    bool m_axesWithoutSeries = false;
    // A set view replaces the automatic ranges; points outside it are clipped.
    std::optional<ChartView> m_fixedView;
    // The finite points' extents in axis units, when the caller keeps them as its data grows;
    // the automatic ranges then need no pass over the points. Must be exact.
    std::optional<ChartView> m_knownExtents;
    // Font and marker scale from the display's resolution (1 at 96 dpi); 0 keeps the rule by width.
    double m_dpiScale = 0.0;
    // Marks only the last point at each pixel: the same picture with fewer fills. Off only to
    // check exactly that.
    bool m_thinPixels = true;
    // The inside of the frame, where look series are drawn and clipped.
    ChartRect m_plot;
    // The legend's entries at the last draw: which series, where (for a context menu).
    struct LegendEntry {
        int series = 0;
        ChartRect box;
    };
    std::vector<LegendEntry> m_legendEntries;
    ChartRect m_legend;
    // The series whose legend entry holds the pixel, or -1.
    int LegendHit(int px, int py) const;

  private:
    struct Tick {
        double at = 0.0; // axis units
        bool major = true;
        std::string label; // empty: no label
    };

    ChartFont LabelFont() const;
    bool FindRanges();
    void DrawFrameOnly();
    bool Titled() const;
    std::vector<Tick> AxisTicks(char axis, ChartAxisKind kind, double& min, double& max,
                                int& extent);
    // Places the legend's entries from (x, y), wrapping at the chart's right edge; the rows.
    int LayOutLegend(int x, int y, int lineHeight);
    void DrawLegend(int lineHeight);
    void DrawLookSeries(int s, int from);
    void DrawEdgeSeries(int s);
    bool NewPointsFit(int s) const;

    int m_markRadius = 2;
    bool m_laidOut = false;
    // The data's extents in axis units at the last automatic-range draw.
    double m_dataXMin = 0.0;
    double m_dataXMax = 0.0;
    double m_dataYMin = 0.0;
    double m_dataYMax = 0.0;
    int m_drawn[kChartMaxSeries] = {};
};
