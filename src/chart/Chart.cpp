// SPDX-License-Identifier: GPL-3.0-or-later
#include "Chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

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
    return ToPixel(m_originX + (AxisX(x) - m_xMin) * m_xScale);
}

int CChart::YToPixel(double y) const {
    return ToPixel(m_originY - (AxisY(y) - m_yMin) * m_yScale);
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

bool CChart::Titled() const {
    if (!m_xTitle.empty() || !m_yTitle.empty() || !m_note.empty()) {
        return true;
    }
    for (int s = 0; s < m_seriesCount; ++s) {
        if (m_looks[s].enabled && m_looks[s].name) {
            return true;
        }
    }
    return false;
}

std::vector<CChart::Tick> CChart::AxisTicks(char axis, ChartAxisKind kind, double& min, double& max,
                                            int& extent) {
    std::vector<Tick> ticks;
    const bool fixed = m_fixedView.has_value();
    if (kind == ChartAxisKind::Linear) {
        double lo = min;
        double hi = max;
        double first = 0;
        double last = 0;
        double step = 0;
        extent = ComputeTicks(axis, 3, lo, hi, first, last, step);
        double v = first;
        for (int i = 0; i < kMaxTicks; ++i) {
            if (!fixed || (v >= min - step * 1e-9 && v <= max + step * 1e-9)) {
                ticks.push_back({v, true, FormatChartNumber(std::fabs(v) < step / 4 ? 0.0 : v)});
            }
            v = v + step;
            if (!(v < last + step / 3)) {
                break;
            }
        }
        if (!fixed) {
            min = lo;
            max = hi;
        }
        return ticks;
    }
    // Decades: an automatic range grows to whole decades; labels are the values themselves.
    if (!fixed) {
        min = std::floor(min + 1e-9);
        max = std::ceil(max - 1e-9);
        if (max <= min) {
            max = min + 1;
        }
    }
    const double first = std::ceil(min - 1e-9);
    const double last = std::floor(max + 1e-9);
    const double decades = last - first;
    // At most about ten labels; minor ticks at 2..9 only while the decades are few.
    const int stride = std::max(1, static_cast<int>(std::ceil(decades / 10)));
    const bool minor = decades <= 12;
    extent = 0;
    for (double k = std::floor(min); k <= max + 1e-9 && ticks.size() < kMaxTicks; k += 1) {
        if (k >= first - 1e-9) {
            const bool labelled = static_cast<long long>(k - first) % stride == 0;
            std::string label = labelled ? FormatChartNumber(std::pow(10.0, k)) : std::string();
            if (labelled) {
                const ChartSize size = m_pDC->GetTextExtent(label);
                extent = std::max(extent, axis == 'x' ? size.cy : size.cx);
            }
            ticks.push_back({k, true, std::move(label)});
        }
        for (int m = 2; minor && m <= 9; ++m) {
            const double at = k + std::log10(static_cast<double>(m));
            if (at > min && at < max) {
                ticks.push_back({at, false, {}});
            }
        }
    }
    extent += 6;
    return ticks;
}

int CChart::LayOutLegend(int x, int y, int lineHeight) {
    const int swatch = std::max(2 * m_markRadius + 1, lineHeight);
    m_legendEntries.clear();
    int rows = 0;
    int cx = x;
    for (int s = 0; s < m_seriesCount; ++s) {
        const ChartLook& look = m_looks[s];
        if (!look.enabled || !look.name) {
            continue;
        }
        const int w = swatch + 4 + m_pDC->GetTextExtent(look.name).cx;
        if (rows == 0) {
            rows = 1;
        } else if (cx + w > m_rect.right) {
            ++rows;
            cx = m_rect.left;
        }
        const int top = y + (rows - 1) * lineHeight;
        m_legendEntries.push_back({s, {cx, top, cx + w, top + lineHeight}});
        cx += w + lineHeight;
    }
    m_legend = {x, y, x, y + rows * lineHeight};
    for (const LegendEntry& e : m_legendEntries) {
        m_legend.right = std::max(m_legend.right, e.box.right);
    }
    return rows;
}

void CChart::DrawLegend(int lineHeight) {
    CChartSurface& dc = *m_pDC;
    const int r = m_markRadius;
    const int swatch = std::max(2 * r + 1, lineHeight);
    const ChartRect all{m_rect.left - 3, m_rect.top - 3, m_rect.right + 4, m_rect.bottom + 5};
    for (const LegendEntry& e : m_legendEntries) {
        const ChartLook& look = m_looks[e.series];
        const ChartPoint centre{e.box.left + swatch / 2, e.box.top + lineHeight / 2};
        if (look.line) {
            const ChartPoint ends[2] = {{e.box.left, centre.y},
                                        {e.box.left + swatch - 1, centre.y}};
            dc.DrawPolyline(look.color, ends, 2);
        }
        if (look.marks) {
            dc.DrawMarks(look.shape, r, look.color, &centre, 1, all);
        }
        dc.TextOut(e.box.left + swatch + 4, e.box.top, look.name);
    }
}

bool CChart::DrawAxes() {
    CChartSurface& dc = *m_pDC;
    const ChartFont oldFont = dc.SelectFont(LabelFont());
    m_legendEntries.clear();
    m_legend = {};

    // Titles, legend and note take strips above and below; without them the plain layout.
    ChartRect area = m_rect;
    const bool titled = Titled();
    int lineHeight = 0;
    int legendX = m_rect.left;
    if (titled) {
        lineHeight = dc.GetTextExtent("D").cy;
        if (!m_yTitle.empty()) {
            legendX += dc.GetTextExtent(m_yTitle).cx + lineHeight;
        }
        const int rows = std::max(1, LayOutLegend(legendX, m_rect.top, lineHeight));
        area.top += rows * lineHeight + lineHeight / 3;
        area.bottom -= lineHeight + lineHeight / 6;
    }

    const int mx = (area.right - area.left) / m_marginDivX;
    const int my = (area.bottom - area.top) / m_marginDivY;
    const int len = std::max((area.right - area.left) / 100, 3);

    auto prepare = [](ChartAxisKind kind, double& min, double& max) {
        if (kind == ChartAxisKind::Linear) {
            return PrepareChartRange(min, max);
        }
        if (min == max) {
            min -= 1;
            max += 1;
        }
        return std::isfinite(min) && std::isfinite(max) && max - min > 1e-9;
    };
    if (!prepare(m_xAxis, m_xMin, m_xMax) || !prepare(m_yAxis, m_yMin, m_yMax)) {
        dc.SelectFont(oldFont);
        return false;
    }

    int wy = 0;
    const std::vector<Tick> yTicks = AxisTicks('y', m_yAxis, m_yMin, m_yMax, wy);
    m_frame.left = area.left + wy;
    int hx = 0;
    const std::vector<Tick> xTicks = AxisTicks('x', m_xAxis, m_xMin, m_xMax, hx);
    m_frame.bottom = area.bottom - hx + 6;
    m_frame.top = area.top;
    m_frame.right = area.right;

    const int L = m_frame.left + mx;
    const int T = m_frame.top + my;
    int R = m_frame.right - mx;
    const int B = m_frame.bottom - my;

    // The last x label is centred on its tick; pull the plot in so it does not overhang.
    const Tick* lastLabelled = nullptr;
    for (const Tick& t : xTicks) {
        lastLabelled = t.label.empty() ? lastLabelled : &t;
    }
    if (lastLabelled) {
        const std::string text = m_xAxis == ChartAxisKind::Linear
                                     ? FormatChartNumber(lastLabelled->at)
                                     : lastLabelled->label;
        const int w = dc.GetTextExtent(text).cx;
        const int p = L + ToPixel((R - L) / (m_xMax - m_xMin) * (lastLabelled->at - m_xMin) + 0.5);
        const int g = area.right - p - w / 2 - 1;
        if (g < 0) {
            R = R + g;
        }
    }
    if (R - L < 10 || B - T < 10) {
        dc.SelectFont(oldFont);
        return false;
    }

    m_xScale = (R - L) / (m_xMax - m_xMin);
    m_yScale = (B - T) / (m_yMax - m_yMin);
    m_originX = L;
    m_originY = B;
    m_plot = {m_frame.left + 1, m_frame.top + 1, m_frame.right, m_frame.bottom};

    if (titled) {
        // The background is painted already: the outline alone, not a second fill.
        dc.MoveTo(m_frame.left, m_frame.top);
        dc.LineTo(m_frame.right, m_frame.top);
        dc.LineTo(m_frame.right, m_frame.bottom);
        dc.LineTo(m_frame.left, m_frame.bottom);
        dc.LineTo(m_frame.left, m_frame.top);
    } else {
        dc.Rectangle(m_frame.left, m_frame.top, m_frame.right + 1, m_frame.bottom + 1);
    }

    const int minorLen = std::max(len / 2, 2);
    for (const Tick& tick : xTicks) {
        const int t = ToPixel(m_originX + (tick.at - m_xMin) * m_xScale + 0.5);
        const int l = tick.major ? len : minorLen;
        dc.MoveTo(t, m_frame.top);
        dc.LineTo(t, m_frame.top + l);
        dc.MoveTo(t, m_frame.bottom);
        dc.LineTo(t, m_frame.bottom - l);
        if (!tick.label.empty()) {
            const ChartSize size = dc.GetTextExtent(tick.label);
            dc.TextOut(t - size.cx / 2, m_frame.bottom + size.cy / 6, tick.label);
        }
    }
    for (const Tick& tick : yTicks) {
        const int t = ToPixel(m_originY - (tick.at - m_yMin) * m_yScale + 0.5);
        const int l = tick.major ? len : minorLen;
        dc.MoveTo(m_frame.left, t);
        dc.LineTo(m_frame.left + l, t);
        dc.MoveTo(m_frame.right, t);
        dc.LineTo(m_frame.right - l, t);
        if (!tick.label.empty()) {
            const ChartSize size = dc.GetTextExtent(tick.label);
            dc.TextOut((m_frame.left + area.left - size.cx) / 2, t - size.cy / 2, tick.label);
        }
    }

    if (titled) {
        if (!m_yTitle.empty()) {
            dc.TextOut(m_rect.left, m_rect.top, m_yTitle);
        }
        DrawLegend(lineHeight);
        const int below = area.bottom + lineHeight / 6;
        if (!m_xTitle.empty()) {
            dc.TextOut(m_frame.right - dc.GetTextExtent(m_xTitle).cx, below, m_xTitle);
        }
        if (!m_note.empty()) {
            dc.TextOut(m_rect.left, below, m_note);
        }
    }

    dc.SelectFont(oldFont);
    return true;
}

bool CChart::FindRanges() {
    // Plain minimum and maximum over the finite points: the same as seeding with the first
    // one and widening, without a branch that the data decides.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double xMin = kInf, xMax = -kInf, yMin = kInf, yMax = -kInf;
    const bool linear = m_xAxis == ChartAxisKind::Linear && m_yAxis == ChartAxisKind::Linear;
    for (int s = 0; s < m_seriesCount; ++s) {
        const ChartSeries& series = m_series[s];
        if (m_looks[s].enabled && m_looks[s].atEdge) {
            continue;
        }
        const bool direct = linear && series.xAccessor == m_accessors[kChartDouble] &&
                            series.yAccessor == m_accessors[kChartDouble] &&
                            series.xTransform == Identity && series.yTransform == Identity &&
                            series.xStride == 1 && series.yStride == 1;
        const auto* xs = static_cast<const double*>(series.xData);
        const auto* ys = static_cast<const double*>(series.yData);
        auto take = [&](double x, double y) {
            if (std::isfinite(x) && std::isfinite(y)) {
                xMin = std::min(xMin, x);
                xMax = std::max(xMax, x);
                yMin = std::min(yMin, y);
                yMax = std::max(yMax, y);
            }
        };
        if (direct) {
            for (int i = 0; i < series.pointCount; ++i) {
                take(xs[i], ys[i]);
            }
        } else {
            for (int i = 0; i < series.pointCount; ++i) {
                take(AxisX(series.X(i)), AxisY(series.Y(i)));
            }
        }
    }
    if (!(xMin <= xMax)) {
        return false;
    }
    m_xMin = m_dataXMin = xMin;
    m_xMax = m_dataXMax = xMax;
    m_yMin = m_dataYMin = yMin;
    m_yMax = m_dataYMax = yMax;
    return true;
}

void CChart::DrawFrameOnly() {
    m_frame = m_rect;
    m_pDC->Rectangle(m_frame.left, m_frame.top, m_frame.right + 1, m_frame.bottom + 1);
}

void CChart::SetLook(int series, const ChartLook& look) {
    if (series >= 0 && series < kChartMaxSeries) {
        m_looks[series] = look;
        m_looks[series].enabled = true;
    }
}

double CChart::AxisX(double x) const {
    return m_xAxis == ChartAxisKind::Log ? (x > 0 ? std::log10(x) : std::nan("")) : x;
}

double CChart::AxisY(double y) const {
    return m_yAxis == ChartAxisKind::Log ? (y > 0 ? std::log10(y) : std::nan("")) : y;
}

namespace {

double FromAxis(ChartAxisKind kind, double v) {
    return kind == ChartAxisKind::Log ? std::pow(10.0, v) : v;
}

// Liang-Barsky: clips the segment to the box; false when nothing of it is inside.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, const ChartRect& box) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    double t0 = 0.0;
    double t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - box.left, box.right - 1 - x0, y0 - box.top, box.bottom - 1 - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) {
                return false;
            }
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) {
            return false;
        }
    }
    const double ax = x0 + t0 * dx;
    const double ay = y0 + t0 * dy;
    x1 = x0 + t1 * dx;
    y1 = y0 + t1 * dy;
    x0 = ax;
    y0 = ay;
    return true;
}

bool Inside(const ChartRect& box, ChartPoint p) {
    return p.x >= box.left && p.x < box.right && p.y >= box.top && p.y < box.bottom;
}

} // namespace

ChartView CChart::View() const {
    return {FromAxis(m_xAxis, m_xMin), FromAxis(m_xAxis, m_xMax), FromAxis(m_yAxis, m_yMin),
            FromAxis(m_yAxis, m_yMax)};
}

double CChart::PixelToX(int px) const {
    return FromAxis(m_xAxis, m_xMin + (px - m_originX) / m_xScale);
}

double CChart::PixelToY(int py) const {
    return FromAxis(m_yAxis, m_yMin + (m_originY - py) / m_yScale);
}

ChartView CChart::ZoomedView(int px, int py, double factor) const {
    const double ax = m_xMin + (px - m_originX) / m_xScale;
    const double ay = m_yMin + (m_originY - py) / m_yScale;
    return {FromAxis(m_xAxis, ax - (ax - m_xMin) / factor),
            FromAxis(m_xAxis, ax + (m_xMax - ax) / factor),
            FromAxis(m_yAxis, ay - (ay - m_yMin) / factor),
            FromAxis(m_yAxis, ay + (m_yMax - ay) / factor)};
}

ChartView CChart::PannedView(int dx, int dy) const {
    const double sx = dx / m_xScale;
    const double sy = dy / m_yScale;
    return {FromAxis(m_xAxis, m_xMin - sx), FromAxis(m_xAxis, m_xMax - sx),
            FromAxis(m_yAxis, m_yMin + sy), FromAxis(m_yAxis, m_yMax + sy)};
}

ChartView CChart::ViewOfPixels(const ChartRect& box) const {
    const double x0 = PixelToX(box.left);
    const double x1 = PixelToX(box.right);
    const double y0 = PixelToY(box.bottom);
    const double y1 = PixelToY(box.top);
    return {std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1)};
}

int CChart::LegendHit(int px, int py) const {
    for (const LegendEntry& e : m_legendEntries) {
        if (px >= e.box.left && px < e.box.right && py >= e.box.top && py < e.box.bottom) {
            return e.series;
        }
    }
    return -1;
}

namespace {

// Buffers of DrawLookSeries, kept from one draw to the next: a chart lives for one repaint, and
// a pan step of ten overlays would otherwise allocate them afresh for every series.
struct LookScratch {
    std::vector<std::uint64_t> seen; // a bit per pixel around the plot, all 0 between uses
    std::vector<ChartPoint> points;
    std::vector<ChartPoint> line;
    std::vector<ChartPoint> flagged;
    std::vector<ChartPoint> keptPixel;
    std::vector<int> keptIndex;
    // The segments drawn so far, as open addressing over their two ends (0: empty slot), and
    // the slots taken, to clear them after.
    std::vector<std::uint64_t> segments;
    std::vector<std::uint32_t> segmentSlots;
};
thread_local LookScratch t_look;

// Which short segments a series' marks hide: the segment from one mark's centre to another
// (dx, dy) away, whose every pixel lies under one of the two marks. On a raster such a segment
// need not be drawn, and dense data is made mostly of them.
class CSegmentCover {
  public:
    CSegmentCover(ChartShape shape, int radius)
        : m_shape(shape), m_radius(radius), m_reach(2 * radius + 2),
          m_table(static_cast<std::size_t>((2 * m_reach + 1) * (2 * m_reach + 1))) {
        const int side = 2 * radius + 1;
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(side * side));
        for (const ChartSpan& s : ChartMarkSpans(shape, radius)) {
            for (int x = s.x0; x <= s.x1; ++x) {
                mask[static_cast<std::size_t>((s.dy + radius) * side + x + radius)] = 1;
            }
        }
        const auto marked = [&](int x, int y) {
            return std::abs(x) <= radius && std::abs(y) <= radius &&
                   mask[static_cast<std::size_t>((y + radius) * side + x + radius)] != 0;
        };
        for (int dy = -m_reach; dy <= m_reach; ++dy) {
            for (int dx = -m_reach; dx <= m_reach; ++dx) {
                bool covered = true;
                ForEachLinePixel(0, 0, dx, dy, [&](int x, int y) {
                    covered = covered && (marked(x, y) || marked(x - dx, y - dy));
                });
                m_table[Slot(dx, dy)] = covered ? 1 : 0;
            }
        }
    }
    bool Is(ChartShape shape, int radius) const { return shape == m_shape && radius == m_radius; }
    bool Covered(int dx, int dy) const {
        return std::abs(dx) <= m_reach && std::abs(dy) <= m_reach && m_table[Slot(dx, dy)] != 0;
    }

  private:
    std::size_t Slot(int dx, int dy) const {
        return static_cast<std::size_t>((dy + m_reach) * (2 * m_reach + 1) + dx + m_reach);
    }
    ChartShape m_shape;
    int m_radius;
    int m_reach;
    std::vector<std::uint8_t> m_table;
};

const CSegmentCover& SegmentCover(ChartShape shape, int radius) {
    thread_local std::vector<CSegmentCover> covers;
    for (const CSegmentCover& c : covers) {
        if (c.Is(shape, radius)) {
            return c;
        }
    }
    // A handful of shapes and sizes in a session; the references stay valid while few.
    if (covers.size() >= 64) {
        covers.clear();
    }
    covers.reserve(64);
    return covers.emplace_back(shape, radius);
}

// No pixel (a point that is not a number): outside the clamped range of any real pixel.
constexpr ChartPoint kNoPixel{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};

std::uint64_t PixelKey(ChartPoint p) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.x)) << 32) |
           static_cast<std::uint32_t>(p.y);
}

} // namespace

ChartPoint CChart::EdgePixel(double x, double y) const {
    const auto place = [](double v, int nearEdge, int farEdge, int at) {
        if (std::isnan(v)) {
            return nearEdge;
        }
        if (std::isinf(v)) {
            return v > 0 ? farEdge : nearEdge;
        }
        return std::clamp(at, std::min(nearEdge, farEdge), std::max(nearEdge, farEdge));
    };
    const double ax = AxisX(x);
    const double ay = AxisY(y);
    const auto pixel = [](double v) {
        return std::isfinite(v) ? ToPixel(std::clamp(v, -kPixelLimit, kPixelLimit)) : 0;
    };
    // The marks sit on the frame's inner edge, so that half of each lies inside the area.
    return {place(ax, m_plot.left, m_plot.right - 1, pixel(m_originX + (ax - m_xMin) * m_xScale)),
            place(ay, m_plot.bottom - 1, m_plot.top, pixel(m_originY - (ay - m_yMin) * m_yScale))};
}

void CChart::DrawEdgeSeries(int s) {
    const ChartSeries& series = m_series[s];
    const ChartLook& look = m_looks[s];
    std::vector<ChartPoint> points;
    points.reserve(static_cast<std::size_t>(std::max(series.pointCount, 0)));
    for (int i = 0; i < series.pointCount; ++i) {
        points.push_back(EdgePixel(series.X(i), series.Y(i)));
    }
    m_pDC->DrawMarks(look.shape, m_markRadius + 1, look.color, points.data(),
                     static_cast<int>(points.size()), m_plot);
}

void CChart::DrawLookSeries(int s, int from) {
    if (m_looks[s].atEdge) {
        DrawEdgeSeries(s);
        return;
    }
    CChartSurface& dc = *m_pDC;
    const ChartSeries& series = m_series[s];
    const ChartLook& look = m_looks[s];
    const ChartRect clip = m_plot;
    const int n = series.pointCount;
    const int r = m_markRadius;
    const int markFrom = look.marks ? std::max(from, look.firstMark) : n;
    // Marks whose centre lies within r of the clip reach into it.
    const ChartRect near{clip.left - r, clip.top - r, clip.right + r, clip.bottom + r};
    const long long w = near.right - near.left;
    const long long h = near.bottom - near.top;
    const bool thin = m_thinPixels && look.marks && w > 0 && h > 0 && w * h <= (1LL << 22);
    LookScratch& scratch = t_look;
    if (thin) {
        // A bit per pixel keeps the table small enough to stay in the cache.
        const auto words = static_cast<std::size_t>((w * h + 63) / 64);
        if (scratch.seen.size() < words) {
            scratch.seen.assign(words, 0);
        }
    }
    std::vector<ChartPoint>& line = scratch.line;
    std::vector<ChartPoint>& points = scratch.points;
    std::vector<ChartPoint>& flaggedPoints = scratch.flagged;
    line.clear();
    points.clear();
    flaggedPoints.clear();

    // On a raster, a segment is drawn once: a noisy run goes back and forth over the same
    // pixels, and drawing a segment again changes none of them.
    const bool raster = m_thinPixels && dc.IsRaster();
    const CSegmentCover* cover = raster && look.marks ? &SegmentCover(look.shape, r) : nullptr;
    std::uint32_t segmentMask = 0;
    if (raster && look.line) {
        std::size_t size = 1024;
        while (size < 2 * static_cast<std::size_t>(n)) {
            size *= 2;
        }
        if (scratch.segments.size() < size) {
            scratch.segments.assign(size, 0);
        }
        segmentMask = static_cast<std::uint32_t>(scratch.segments.size() - 1);
    }
    // True the first time a segment (both ends inside the clip) is seen.
    auto newSegment = [&](ChartPoint a, ChartPoint b) {
        const std::uint64_t key = ((static_cast<std::uint64_t>(a.x & 0xffff) << 48) |
                                   (static_cast<std::uint64_t>(a.y & 0xffff) << 32) |
                                   (static_cast<std::uint64_t>(b.x & 0xffff) << 16) |
                                   static_cast<std::uint64_t>(b.y & 0xffff)) +
                                  1;
        auto slot = static_cast<std::uint32_t>((key * 0x9e3779b97f4a7c15ull) >> 40) & segmentMask;
        while (scratch.segments[slot] != 0) {
            if (scratch.segments[slot] == key) {
                return false;
            }
            slot = (slot + 1) & segmentMask;
        }
        scratch.segments[slot] = key;
        scratch.segmentSlots.push_back(slot);
        return true;
    };

    auto flush = [&] {
        // A line needs two points; a lone one would only cover another series' mark.
        if (line.size() >= 2) {
            dc.DrawPolyline(look.color, line.data(), static_cast<int>(line.size()));
        }
        line.clear();
    };
    // Joins prev to p, clipped; the pieces inside go to the surface as polylines.
    auto lineTo = [&](ChartPoint prev, ChartPoint p) {
        if (Inside(clip, prev) && Inside(clip, p) && !line.empty() && line.back() == prev) {
            line.push_back(p);
            return;
        }
        double x0 = prev.x, y0 = prev.y, x1 = p.x, y1 = p.y;
        if (!ClipSegment(x0, y0, x1, y1, clip)) {
            flush();
            return;
        }
        const ChartPoint a{static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0))};
        const ChartPoint b{static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1))};
        if (line.empty() || !(line.back() == a)) {
            flush();
            line.push_back(a);
        }
        if (!(b == line.back())) {
            line.push_back(b);
        }
        if (!(b == p)) {
            flush();
        }
    };

    const double x0 = m_originX - m_xMin * m_xScale;
    const double y0 = m_originY + m_yMin * m_yScale;
    const bool logX = m_xAxis == ChartAxisKind::Log;
    const bool logY = m_yAxis == ChartAxisKind::Log;
    const bool direct = !logX && !logY && series.xAccessor == m_accessors[kChartDouble] &&
                        series.yAccessor == m_accessors[kChartDouble] &&
                        series.xTransform == Identity && series.yTransform == Identity &&
                        series.xStride == 1 && series.yStride == 1;
    const auto* xs = static_cast<const double*>(series.xData);
    const auto* ys = static_cast<const double*>(series.yData);
    const int first = std::max(from - 1, 0);
    if (first >= n) {
        return;
    }

    // First pass: each point mapped to its pixel once, and only the points kept that the second
    // pass would not skip. A point on the pixel of the one before adds no line and no mark, which
    // is most of a dense run; it must be kept only where the marking changes (a flag on it or on
    // the one before, the first point to be marked). Without branches on the data, as whether a
    // point repeats its pixel is noise the processor cannot predict.
    std::vector<ChartPoint>& keptPixel = scratch.keptPixel;
    std::vector<int>& keptIndex = scratch.keptIndex;
    keptPixel.resize(static_cast<std::size_t>(n - first));
    keptIndex.resize(static_cast<std::size_t>(n - first));
    int kept = 0;
    auto map = [&](auto fast) {
        std::uint64_t prevKey = PixelKey(kNoPixel);
        bool prevFlagged = true; // keeps the first point
        for (int i = first; i < n; ++i) {
            double x;
            double y;
            if constexpr (decltype(fast)::value) {
                x = xs[i];
                y = ys[i];
            } else {
                x = AxisX(series.X(i));
                y = AxisY(series.Y(i));
            }
            const double fx = x0 + x * m_xScale;
            const double fy = y0 - y * m_yScale;
            ChartPoint p;
            if (fx > -kPixelLimit && fx < kPixelLimit && fy > -kPixelLimit && fy < kPixelLimit)
                [[likely]] {
                p = {static_cast<int>(fx), static_cast<int>(fy)};
            } else if (!std::isfinite(x) || !std::isfinite(y)) {
                p = kNoPixel;
            } else {
                p = {ToPixel(m_originX + (x - m_xMin) * m_xScale),
                     ToPixel(m_originY - (y - m_yMin) * m_yScale)};
            }
            const bool flagged = look.flagged && look.flagged[i] != 0;
            const std::uint64_t key = PixelKey(p);
            keptPixel[static_cast<std::size_t>(kept)] = p;
            keptIndex[static_cast<std::size_t>(kept)] = i;
            kept += static_cast<int>((key != prevKey) | flagged | prevFlagged | (i == markFrom));
            prevKey = key;
            prevFlagged = flagged;
        }
    };
    if (direct) {
        map(std::true_type{});
    } else {
        map(std::false_type{});
    }

    // Second pass over the kept points: lines, marks and crosses.
    bool havePrev = false;
    bool prevCovered = false;
    // The previous point carries a plain mark of this series inside the clip.
    bool prevMarked = false;
    ChartPoint prev;
    for (int k = 0; k < kept; ++k) {
        const ChartPoint p = keptPixel[static_cast<std::size_t>(k)];
        const int i = keptIndex[static_cast<std::size_t>(k)];
        if (p == kNoPixel) {
            // No pixel: the line breaks here.
            flush();
            havePrev = false;
            prevCovered = false;
            prevMarked = false;
            continue;
        }
        const bool flagged = look.flagged && look.flagged[i] != 0;
        if (havePrev && p == prev && !flagged && (prevCovered || i < markFrom)) {
            continue;
        }
        // Most of dense data: a plain mark inside the clip, joined to the last one by a segment
        // the two marks hide. Only the mark is left, once per pixel.
        if (thin && cover && prevMarked && !flagged && i >= markFrom && Inside(clip, p) &&
            cover->Covered(p.x - prev.x, p.y - prev.y)) {
            const auto at = static_cast<std::size_t>((p.y - near.top) * w + (p.x - near.left));
            std::uint64_t& word = scratch.seen[at / 64];
            const std::uint64_t bit = std::uint64_t{1} << (at % 64);
            if (!(word & bit)) {
                word |= bit;
                points.push_back(p);
            }
            prevCovered = true;
            prev = p;
            continue;
        }
        if (look.line) {
            if (!havePrev) {
                flush();
                if (Inside(clip, p)) {
                    line.push_back(p);
                }
            } else if (!(p == prev)) {
                const bool inside = Inside(clip, prev) && Inside(clip, p);
                const bool marked = i >= markFrom && !flagged && inside;
                if (cover && prevMarked && marked && cover->Covered(p.x - prev.x, p.y - prev.y)) {
                    // Under the two marks.
                } else if (raster && inside && !newSegment(prev, p)) {
                    // Drawn already.
                } else {
                    lineTo(prev, p);
                }
            }
        }
        prevMarked = i >= markFrom && !flagged && Inside(clip, p);
        prevCovered = false;
        if (i >= markFrom && Inside(near, p)) {
            if (flagged) {
                flaggedPoints.push_back(p);
            } else {
                prevCovered = true;
                if (thin) {
                    const auto at =
                        static_cast<std::size_t>((p.y - near.top) * w + (p.x - near.left));
                    std::uint64_t& word = scratch.seen[at / 64];
                    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
                    if (!(word & bit)) {
                        word |= bit;
                        points.push_back(p);
                    }
                } else {
                    points.push_back(p);
                }
            }
        } else if (i >= markFrom && !flagged) {
            prevCovered = true; // outside: nothing to mark
        }
        havePrev = true;
        prev = p;
    }
    flush();
    for (const std::uint32_t slot : scratch.segmentSlots) {
        scratch.segments[slot] = 0;
    }
    scratch.segmentSlots.clear();
    if (thin) {
        // Back to all 0 for the next series: clearing the bits set is cheaper than the table.
        for (const ChartPoint& p : points) {
            const auto at = static_cast<std::size_t>((p.y - near.top) * w + (p.x - near.left));
            scratch.seen[at / 64] = 0;
        }
    }
    if (!look.marks) {
        return;
    }
    dc.DrawMarks(look.shape, r, look.color, points.data(), static_cast<int>(points.size()), clip);
    dc.DrawMarks(ChartShape::Cross, r + 1, look.color, flaggedPoints.data(),
                 static_cast<int>(flaggedPoints.size()), clip);
}

bool CChart::NewPointsFit(int s) const {
    if (m_fixedView || m_looks[s].atEdge) {
        return true;
    }
    const ChartSeries& series = m_series[s];
    for (int i = m_drawn[s]; i < series.pointCount; ++i) {
        const double x = AxisX(series.X(i));
        const double y = AxisY(series.Y(i));
        if (!std::isfinite(x) || !std::isfinite(y)) {
            continue;
        }
        if (x < m_dataXMin || x > m_dataXMax || y < m_dataYMin || y > m_dataYMax) {
            return false;
        }
    }
    return true;
}

bool CChart::DrawNew() {
    if (!m_laidOut || !m_pDC) {
        return false;
    }
    for (int s = 0; s < m_seriesCount; ++s) {
        const int n = m_series[s].pointCount;
        if (n < m_drawn[s]) {
            return false;
        }
        if (n == m_drawn[s]) {
            continue;
        }
        if (!m_looks[s].enabled || !NewPointsFit(s)) {
            return false;
        }
        // A later series drawn already would lie under the new points, not over them; marks at
        // the edge are drawn again on top below.
        for (int t = s + 1; t < m_seriesCount; ++t) {
            if (m_drawn[t] > 0 && !m_looks[t].atEdge) {
                return false;
            }
        }
    }
    bool grew = false;
    for (int s = 0; s < m_seriesCount; ++s) {
        if (m_series[s].pointCount > m_drawn[s] && !m_looks[s].atEdge) {
            DrawLookSeries(s, m_drawn[s]);
            m_drawn[s] = m_series[s].pointCount;
            grew = true;
        }
    }
    for (int s = 0; s < m_seriesCount; ++s) {
        if (m_looks[s].enabled && m_looks[s].atEdge &&
            (grew || m_series[s].pointCount > m_drawn[s])) {
            DrawEdgeSeries(s);
            m_drawn[s] = m_series[s].pointCount;
        }
    }
    return true;
}

int CChart::Draw() {
    if (m_seriesCount == 0 && !m_axesWithoutSeries) {
        return 0;
    }
    m_laidOut = false;
    CChartSurface& dc = *m_pDC;
    m_scale = m_dpiScale > 0 ? m_dpiScale : (m_rect.right >= m_rect.left + 1000 ? 4.0 : 1.0);
    m_markerUnit = std::max(1, static_cast<int>(m_scale));
    m_markRadius = std::max(1, static_cast<int>(2 * m_scale + 0.5));

    bool found = true;
    if (m_fixedView) {
        m_xMin = AxisX(m_fixedView->xMin);
        m_xMax = AxisX(m_fixedView->xMax);
        m_yMin = AxisY(m_fixedView->yMin);
        m_yMax = AxisY(m_fixedView->yMax);
    } else if (m_knownExtents) {
        found = m_knownExtents->xMin <= m_knownExtents->xMax;
        m_xMin = m_dataXMin = m_knownExtents->xMin;
        m_xMax = m_dataXMax = m_knownExtents->xMax;
        m_yMin = m_dataYMin = m_knownExtents->yMin;
        m_yMax = m_dataYMax = m_knownExtents->yMax;
        if (!found) {
            m_xMin = m_yMin = 0.0;
            m_xMax = m_yMax = 1.0;
        }
    } else {
        found = FindRanges();
        if (!found) {
            m_xMin = m_yMin = 0.0;
            m_xMax = m_yMax = 1.0;
        }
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
        m_drawn[s] = series.pointCount;
        if (m_looks[s].enabled) {
            DrawLookSeries(s, 0);
            continue;
        }
        const bool lines = series.style > 7;
        m_drawMarker = kMarkers[series.style & 7];
        // A point that is not a number breaks the line: the next one starts afresh.
        bool joined = false;
        for (int i = 0; i < series.pointCount; ++i) {
            const double x = series.X(i);
            const double y = series.Y(i);
            if (!std::isfinite(AxisX(x)) || !std::isfinite(AxisY(y))) {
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
    m_laidOut = true;
    return 1;
}
