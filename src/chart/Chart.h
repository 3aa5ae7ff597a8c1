#pragma once

#include "ChartSurface.h"

#include <string>

struct ChartRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Reads element k of an array of some type, k element sizes past data, as a double.
using ChartAccessor = double (*)(const void* data, int k);
using ChartTransform = double (*)(double value);
// Marker at pixel (x, y); unit is 1 or 4 and sizes the marker.
using ChartMarker = void (*)(CChartSurface& dc, int x, int y, int unit);

constexpr int kChartMaxSeries = 10;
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
    // 1 when drawn; 0 with no series (nothing touched) or when the plot area is too small.
    int Draw();

    int XToPixel(double x) const;
    int YToPixel(double y) const;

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

  private:
    ChartFont LabelFont() const;
    bool FindRanges();
    void DrawFrameOnly();
};
