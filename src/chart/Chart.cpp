#include "Chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// No honest range needs more ticks than this; the cap keeps a range the step cannot walk
// (bounds a few units in the last place apart) from looping for ever.
constexpr int kMaxTicks = 1000;

// Pixels stay far enough inside int that marker arithmetic around them cannot overflow.
constexpr double kPixelLimit = 1 << 28;

int ToPixel(double v) {
    if (!(v > -kPixelLimit)) {
        return v != v ? 0 : static_cast<int>(-kPixelLimit);
    }
    if (v > kPixelLimit) {
        return static_cast<int>(kPixelLimit);
    }
    return static_cast<int>(v);
}

// memcpy, because a caller's byte array at an odd offset need not be aligned for T.
template <typename T> double Read(const void* data, int k) {
    T v;
    std::memcpy(&v, static_cast<const char*>(data) + static_cast<std::ptrdiff_t>(k) * sizeof(T),
                sizeof v);
    return static_cast<double>(v);
}

double ReadIndex(const void*, int k) {
    return k;
}

double Identity(double v) {
    return v;
}

void MarkPixel(CChartSurface& dc, int x, int y, int) {
    dc.SetPixel(x, y, ChartRgb(0, 0, 0));
}

void MarkCircle(CChartSurface& dc, int x, int y, int m) {
    dc.Ellipse(x - 2 * m, y - 2 * m, x + 2 * m + 1, y + 2 * m + 1);
}

void MarkSquare(CChartSurface& dc, int x, int y, int m) {
    dc.Rectangle(x - m, y - m, x + m + 1, y + m + 1);
}

void MarkDiamond(CChartSurface& dc, int x, int y, int m) {
    dc.MoveTo(x - 2 * m, y);
    dc.LineTo(x, y - 2 * m);
    dc.LineTo(x + 2 * m, y);
    dc.LineTo(x, y + 2 * m);
    dc.LineTo(x - 2 * m, y);
    dc.MoveTo(x, y);
}

void MarkCross(CChartSurface& dc, int x, int y, int m) {
    // LineTo leaves out its end point, hence the extra pixel on each diagonal.
    dc.MoveTo(x - 2 * m, y - 2 * m);
    dc.LineTo(x + 2 * m + 1, y + 2 * m + 1);
    dc.MoveTo(x - 2 * m, y + 2 * m);
    dc.LineTo(x + 2 * m + 1, y - 2 * m - 1);
}

constexpr ChartMarker kMarkers[8] = {MarkPixel, MarkCircle, MarkSquare, MarkDiamond,
                                     MarkCross, MarkPixel,  MarkPixel,  MarkPixel};

void WidenEmpty(double& min, double& max) {
    if (min == max) {
        max = max + std::fabs(max) + 1;
        min = min - (std::fabs(min) + 1);
    }
}

// A range the tick step can walk: finite, and wide enough against its magnitude that adding
// the step changes the running value (and the pixel scale stays finite).
bool Steppable(double min, double max, int n) {
    const double span = max - min;
    if (!std::isfinite(span) || !(span > 1e-290)) {
        return false;
    }
    const double magnitude = std::fmax(std::fabs(min), std::fabs(max));
    return span / n >= magnitude * 1e-12;
}

} // namespace

bool PrepareChartRange(double& min, double& max) {
    const double v = min;
    WidenEmpty(min, max);
    if (!Steppable(min, max, 3)) {
        max = v + std::fabs(v) + 1;
        min = v - (std::fabs(v) + 1);
    }
    return Steppable(min, max, 3);
}

std::string FormatChartNumber(double value) {
    char buf[64];
    // to_chars ignores the locale, so the decimal point is always '.'.
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, result.ptr);
}

CChart::CChart(CChartSurface& dc, const ChartRect& rect)
    : m_pDC(&dc), m_rect(rect), m_accessors{Read<float>,
                                            Read<double>,
                                            Read<double>,
                                            Read<std::int8_t>,
                                            Read<std::uint8_t>,
                                            Read<std::int16_t>,
                                            Read<std::uint16_t>,
                                            Read<std::int32_t>,
                                            Read<std::uint32_t>,
                                            Read<std::int32_t>,
                                            Read<std::uint32_t>,
                                            ReadIndex,
                                            ReadIndex} {}

void CChart::AddSeries(int pointCount, const void* xData, const void* yData, int style, int xType,
                       int yType, int xStride, int yStride, ChartTransform xTransform,
                       ChartTransform yTransform) {
    if (m_seriesCount >= kChartMaxSeries) {
        return;
    }
    auto accessor = [this](int type) {
        return m_accessors[type >= 0 && type < kChartElementTypes ? type : kChartUInt8];
    };
    ChartSeries& s = m_series[m_seriesCount];
    s.pointCount = pointCount;
    s.xData = xData;
    s.yData = yData;
    s.style = style;
    s.xAccessor = accessor(xType);
    s.yAccessor = accessor(yType);
    s.xStride = xStride;
    s.yStride = yStride;
    s.xTransform = xTransform ? xTransform : Identity;
    s.yTransform = yTransform ? yTransform : Identity;
    ++m_seriesCount;
}

int CChart::XToPixel(double x) const {
    return ToPixel(m_originX + (x - m_xMin) * m_xScale);
}

int CChart::YToPixel(double y) const {
    return ToPixel(m_originY - (y - m_yMin) * m_yScale);
}

ChartFont CChart::LabelFont() const {
    ChartFont font;
    font.pixelHeight = static_cast<int>(12 * m_scale + 0.5);
    font.weight = 400;
    return font;
}

int CChart::ComputeTicks(char axis, int n, double& min, double& max, double& first, double& last,
                         double& step) {
    const double span = max - min;
    step = std::pow(10.0, std::floor(std::log10(span / n)));
    if (5 * n < span / step) {
        step = 5 * step;
    } else if (2 * n < span / step) {
        step = 2 * step;
    }
    first = std::floor(min / step + 2) * step;
    for (int i = 0; i < kMaxTicks && std::fabs(min - first) > step / 1.9; ++i) {
        first = first - step;
    }
    last = first;
    for (int i = 0; i < kMaxTicks && std::fabs(max - last) > step / 1.9; ++i) {
        last = last + step;
    }
    if (first < min) {
        min = first;
    }
    if (last > max) {
        max = last;
    }
    int extent = 0;
    double v = first;
    for (int i = 0; i < kMaxTicks && last + step / 2 > v; ++i, v += step) {
        const ChartSize size =
            m_pDC->GetTextExtent(FormatChartNumber(std::fabs(v) < step / 4 ? 0.0 : v));
        const int e = axis == 'x' ? size.cy : size.cx;
        if (e > extent) {
            extent = e;
        }
    }
    return extent + 6;
}

bool CChart::DrawAxes() {
    CChartSurface& dc = *m_pDC;
    const ChartFont oldFont = dc.SelectFont(LabelFont());

    const int mx = (m_rect.right - m_rect.left) / m_marginDivX;
    const int my = (m_rect.bottom - m_rect.top) / m_marginDivY;
    const int len = std::max((m_rect.right - m_rect.left) / 100, 3);

    if (!PrepareChartRange(m_xMin, m_xMax) || !PrepareChartRange(m_yMin, m_yMax)) {
        dc.SelectFont(oldFont);
        return false;
    }

    double yFirst = 0;
    double yLast = 0;
    double yStep = 0;
    const int wy = ComputeTicks('y', 3, m_yMin, m_yMax, yFirst, yLast, yStep);
    m_frame.left = m_rect.left + wy;
    double xFirst = 0;
    double xLast = 0;
    double xStep = 0;
    const int hx = ComputeTicks('x', 3, m_xMin, m_xMax, xFirst, xLast, xStep);
    m_frame.bottom = m_rect.bottom - hx + 6;
    m_frame.top = m_rect.top;
    m_frame.right = m_rect.right;

    const int L = m_frame.left + mx;
    const int T = m_frame.top + my;
    int R = m_frame.right - mx;
    const int B = m_frame.bottom - my;

    // The last x label is centred on its tick; pull the plot in so it does not overhang.
    const int w = dc.GetTextExtent(FormatChartNumber(xLast)).cx;
    const int p = L + ToPixel((R - L) / (m_xMax - m_xMin) * (xLast - m_xMin) + 0.5);
    const int g = m_rect.right - p - w / 2 - 1;
    if (g < 0) {
        R = R + g;
    }
    if (R - L < 10 || B - T < 10) {
        dc.SelectFont(oldFont);
        return false;
    }

    m_xScale = (R - L) / (m_xMax - m_xMin);
    m_yScale = (B - T) / (m_yMax - m_yMin);
    m_originX = L;
    m_originY = B;

    dc.Rectangle(m_frame.left, m_frame.top, m_frame.right + 1, m_frame.bottom + 1);

    double v = xFirst;
    for (int i = 0; i < kMaxTicks; ++i) {
        const int t = ToPixel(m_originX + (v - m_xMin) * m_xScale + 0.5);
        dc.MoveTo(t, m_frame.top);
        dc.LineTo(t, m_frame.top + len);
        dc.MoveTo(t, m_frame.bottom);
        dc.LineTo(t, m_frame.bottom - len);
        const std::string label = FormatChartNumber(std::fabs(v) < xStep / 4 ? 0.0 : v);
        const ChartSize size = dc.GetTextExtent(label);
        dc.TextOut(t - size.cx / 2, m_frame.bottom + size.cy / 6, label);
        v = v + xStep;
        if (!(v < xLast + xStep / 3)) {
            break;
        }
    }

    v = yFirst;
    for (int i = 0; i < kMaxTicks; ++i) {
        const int t = ToPixel(m_originY - (v - m_yMin) * m_yScale + 0.5);
        dc.MoveTo(m_frame.left, t);
        dc.LineTo(m_frame.left + len, t);
        dc.MoveTo(m_frame.right, t);
        dc.LineTo(m_frame.right - len, t);
        const std::string label = FormatChartNumber(std::fabs(v) < yStep / 4 ? 0.0 : v);
        const ChartSize size = dc.GetTextExtent(label);
        dc.TextOut((m_frame.left + m_rect.left - size.cx) / 2, t - size.cy / 2, label);
        v = v + yStep;
        if (!(v < yLast + yStep / 3)) {
            break;
        }
    }

    dc.SelectFont(oldFont);
    return true;
}

bool CChart::FindRanges() {
    bool found = false;
    for (int s = 0; s < m_seriesCount; ++s) {
        const ChartSeries& series = m_series[s];
        for (int i = 0; i < series.pointCount; ++i) {
            const double x = series.X(i);
            const double y = series.Y(i);
            if (!std::isfinite(x) || !std::isfinite(y)) {
                continue;
            }
            if (!found) {
                m_xMin = m_xMax = x;
                m_yMin = m_yMax = y;
                found = true;
                continue;
            }
            if (x < m_xMin) {
                m_xMin = x;
            } else if (x > m_xMax) {
                m_xMax = x;
            }
            if (y < m_yMin) {
                m_yMin = y;
            } else if (y > m_yMax) {
                m_yMax = y;
            }
        }
    }
    return found;
}

void CChart::DrawFrameOnly() {
    m_frame = m_rect;
    m_pDC->Rectangle(m_frame.left, m_frame.top, m_frame.right + 1, m_frame.bottom + 1);
}

int CChart::Draw() {
    if (m_seriesCount == 0) {
        return 0;
    }
    CChartSurface& dc = *m_pDC;
    m_scale = m_rect.right >= m_rect.left + 1000 ? 4.0 : 1.0;
    m_markerUnit = static_cast<int>(m_scale);

    const bool found = FindRanges();
    if (!found) {
        m_xMin = m_yMin = 0.0;
        m_xMax = m_yMax = 1.0;
    }

    dc.SetBkColor(m_backColor);
    dc.SetTextColor(m_penColor);
    const ChartPen oldPen = dc.SelectPen(ChartPen{m_penColor, 1});
    const ChartBrush oldBrush = dc.SelectBrush(ChartBrush{m_backColor});
    // The x labels reach a sixth of their height below the rectangle, hence the wider bottom.
    dc.PaintRegion(m_rect.left - 3, m_rect.top - 3, m_rect.right + 4, m_rect.bottom + 5);
    dc.SetBkMode(true);

    auto giveBack = [&] {
        dc.SelectBrush(oldBrush);
        dc.SelectPen(oldPen);
    };
    if (!found) {
        DrawFrameOnly();
        giveBack();
        return 1;
    }
    if (!DrawAxes()) {
        giveBack();
        return 0;
    }

    for (int s = 0; s < m_seriesCount; ++s) {
        const ChartSeries& series = m_series[s];
        const bool lines = series.style > 7;
        m_drawMarker = kMarkers[series.style & 7];
        // A point that is not a number breaks the line: the next one starts afresh.
        bool joined = false;
        for (int i = 0; i < series.pointCount; ++i) {
            const double x = series.X(i);
            const double y = series.Y(i);
            if (!std::isfinite(x) || !std::isfinite(y)) {
                joined = false;
                continue;
            }
            const int px = XToPixel(x);
            const int py = YToPixel(y);
            if (lines) {
                if (joined) {
                    dc.LineTo(px, py);
                } else {
                    dc.MoveTo(px, py);
                }
            }
            m_drawMarker(dc, px, py, m_markerUnit);
            // Diamond and cross leave the position elsewhere; the next line starts here.
            if (series.style != 0) {
                dc.MoveTo(px, py);
            }
            joined = true;
        }
    }
    giveBack();
    return 1;
}
