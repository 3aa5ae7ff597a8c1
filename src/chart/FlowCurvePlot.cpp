// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlowCurvePlot.h"

#include "VelkDoc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Shapes of the overlays: none is the run's square or triangle.
constexpr ChartShape kOverlayShapes[] = {ChartShape::Circle, ChartShape::Diamond};

bool Finite(double x, double y) {
    return std::isfinite(x) && std::isfinite(y);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// Extents of nothing: any point widens them.
constexpr ChartView kNoExtents{kInf, -kInf, kInf, -kInf};

ChartView Union(const ChartView& a, const ChartView& b) {
    return {std::min(a.xMin, b.xMin), std::max(a.xMax, b.xMax), std::min(a.yMin, b.yMin),
            std::max(a.yMax, b.yMax)};
}

} // namespace

const PlotModeInfo& PlotModeOf(int id) {
    for (const PlotModeInfo& m : kPlotModes) {
        if (m.id == id) {
            return m;
        }
    }
    return kPlotModes[kPlotLog];
}

const PlotModeInfo* PlotModeByCliName(std::string_view name) {
    for (const PlotModeInfo& m : kPlotModes) {
        if (name == m.cliName) {
            return &m;
        }
    }
    return nullptr;
}

std::string PlotYTitle(const PlotModeInfo& mode, const UnitChoice& units) {
    return std::string(mode.yName) + " [" + UnitIn(mode.ratio ? "Pa·s" : "Pa", units) + "]";
}

ChartColor OverlayColor(int k) {
    // The rest of the Okabe-Ito set, then darker shades of it.
    static constexpr ChartColor kColors[] = {
        ChartRgb(0x00, 0x9e, 0x73), ChartRgb(0xcc, 0x79, 0xa7), ChartRgb(0xd5, 0x5e, 0x00),
        ChartRgb(0x56, 0xb4, 0xe9), ChartRgb(0x80, 0x80, 0x80), ChartRgb(0x00, 0x5e, 0x45),
        ChartRgb(0x8a, 0x3f, 0x6c), ChartRgb(0x8f, 0x3b, 0x00), ChartRgb(0x2b, 0x6a, 0x8f),
        ChartRgb(0xb0, 0xa0, 0x00)};
    return kColors[static_cast<unsigned>(k) % std::size(kColors)];
}

ChartRect ChartRectInPicture(int width, int height) {
    return {3, 3, width - 4, height - 5};
}

void CFlowCurvePlot::SetSamples(const double* d, const double* tau, const double* ratio, int count,
                                const std::uint8_t* outOfRange) {
    count = std::max(count, 0);
    if (d != m_d || tau != m_tau || ratio != m_ratio || outOfRange != m_outOfRange ||
        count < m_count) {
        m_rebuild = true;
        m_hover.valid = false;
    }
    m_d = d;
    m_tau = tau;
    m_ratio = ratio;
    m_outOfRange = outOfRange;
    m_count = count;
}

void CFlowCurvePlot::SetMode(int mode) {
    m_rebuild = m_rebuild || mode != m_mode;
    m_mode = mode;
}

void CFlowCurvePlot::SetUnits(const UnitChoice& units) {
    m_rebuild = m_rebuild || !(units == m_units);
    m_units = units;
}

double CFlowCurvePlot::YPerUnit() const {
    return SiPerUnit(PlotModeOf(m_mode).ratio ? "Pa·s" : "Pa", m_units);
}

void CFlowCurvePlot::SetDResolution(double step) {
    m_rebuild = m_rebuild || step != m_dResolution;
    m_dResolution = step;
}

bool CFlowCurvePlot::AddOverlay(FlowCurveOverlay overlay) {
    if (static_cast<int>(m_overlays.size()) >= kFlowMaxOverlays) {
        return false;
    }
    overlay.tau.resize(overlay.d.size(), std::nan(""));
    m_overlays.push_back(std::move(overlay));
    m_rebuild = true;
    m_hover.valid = false;
    return true;
}

void CFlowCurvePlot::RemoveOverlay(int index) {
    if (index >= 0 && index < static_cast<int>(m_overlays.size())) {
        m_overlays.erase(m_overlays.begin() + index);
        m_rebuild = true;
        m_hover.valid = false;
    }
}

void CFlowCurvePlot::SetFitAtNextFullDraw(std::vector<double> d, std::vector<double> tau,
                                          std::string name) {
    m_pendingFit = FlowCurveFit{std::move(d), std::move(tau), std::move(name)};
}

void CFlowCurvePlot::SetFit(std::vector<double> d, std::vector<double> tau, std::string name) {
    m_pendingFit.reset();
    tau.resize(d.size(), std::nan(""));
    m_fitD = std::move(d);
    m_fitTau = std::move(tau);
    m_fitName = std::move(name);
    m_rebuild = true;
    m_hover.valid = false;
}

void CFlowCurvePlot::SetBand(FlowCurveBand band) {
    band.low.resize(band.d.size(), std::nan(""));
    band.high.resize(band.d.size(), std::nan(""));
    m_band = std::move(band);
    m_rebuild = true;
    m_hover.valid = false;
}

void CFlowCurvePlot::SetView(const ChartView& view) {
    m_view = view;
    m_dirty = true;
}

void CFlowCurvePlot::ResetView() {
    m_dirty = m_dirty || m_view.has_value();
    m_view.reset();
}

std::optional<ChartView> CFlowCurvePlot::View() const {
    if (m_view) {
        return m_view;
    }
    if (m_chart) {
        return m_chart->View();
    }
    return std::nullopt;
}

std::optional<ChartView> CFlowCurvePlot::ZoomAbout(int px, int py, double factor) {
    if (!m_chart || !(factor > 0)) {
        return std::nullopt;
    }
    SetView(m_chart->ZoomedView(px, py, factor));
    return m_view;
}

std::optional<ChartView> CFlowCurvePlot::PanBy(int dx, int dy) {
    if (!m_chart) {
        return std::nullopt;
    }
    SetView(m_chart->PannedView(dx, dy));
    return m_view;
}

std::optional<ChartView> CFlowCurvePlot::ZoomTo(const ChartRect& pixels) {
    if (!m_chart || pixels.right - pixels.left < 2 || pixels.bottom - pixels.top < 2) {
        return std::nullopt;
    }
    SetView(m_chart->ViewOfPixels(pixels));
    return m_view;
}

void CFlowCurvePlot::Extend(ChartView& extents, double x, double y) const {
    if (PlotModeOf(m_mode).axes == ChartAxisKind::Log) {
        x = x > 0 ? std::log10(x) : std::nan("");
        y = y > 0 ? std::log10(y) : std::nan("");
    }
    if (Finite(x, y)) {
        extents.xMin = std::min(extents.xMin, x);
        extents.xMax = std::max(extents.xMax, x);
        extents.yMin = std::min(extents.yMin, y);
        extents.yMax = std::max(extents.yMax, y);
    }
}

bool CFlowCurvePlot::TakeSamples() {
    const PlotModeInfo& mode = PlotModeOf(m_mode);
    const int oldSplit = m_split;
    const int oldLeftOut = m_leftOut;
    const bool hadPoints = !m_x.empty();
    const bool hadOut = !m_outX.empty();
    const double oldOutXMin = m_outXMin;
    const double oldOutXMax = m_outXMax;
    const bool resolutionRule = mode.ratio || mode.axes == ChartAxisKind::Log;
    // Divided only when a unit other than SI is shown, so the SI picture keeps its exact values.
    const double perUnit = YPerUnit();
    const auto shown = [perUnit](double y) { return perUnit == 1.0 ? y : y / perUnit; };
    for (int i = m_done; i < m_count; ++i) {
        const double x = m_d[i];
        const std::uint8_t flags = m_outOfRange ? m_outOfRange[i] : 0;
        if (flags != 0) {
            // The range's limit, not a value: at the edge on the side it was cut off, the
            // other coordinate where it was read when that one is good.
            const auto edge = [](double v) { return v < 0 ? -kInf : kInf; };
            const bool dCut = (flags & kFlowDOutOfRange) != 0;
            const double y = shown(mode.ratio ? m_ratio[i] : m_tau[i]);
            m_outX.push_back(dCut ? edge(x) : x);
            m_outY.push_back(flags != kFlowDOutOfRange || mode.ratio ? edge(y) : y);
            m_outIndex.push_back(i);
            // A reading cut off in tau was still read at its D: the D axis reaches it, or its
            // mark would sit off the axis or piled at its end.
            const double xOnAxis =
                mode.axes == ChartAxisKind::Log ? (x > 0 ? std::log10(x) : std::nan("")) : x;
            if (!dCut && std::isfinite(xOnAxis) &&
                !(resolutionRule && std::fabs(x) < m_dResolution)) {
                m_outXMin = std::min(m_outXMin, xOnAxis);
                m_outXMax = std::max(m_outXMax, xOnAxis);
            }
            continue;
        }
        // Below one count of D, tau/D divides by noise and log D reaches down to the noise:
        // such a sample would set the scale.
        if (resolutionRule && std::fabs(x) < m_dResolution) {
            ++m_leftOut;
            continue;
        }
        m_x.push_back(x);
        m_y.push_back(shown(mode.ratio ? m_ratio[i] : m_tau[i]));
        m_index.push_back(i);
        m_flags.push_back(m_outOfRange ? m_outOfRange[i] : 0);
        Extend(m_runExtents, x, m_y.back());
        const std::size_t k = m_x.size() - 1;
        const double top = m_x[static_cast<std::size_t>(m_split)];
        // The first largest D ends the up-curve; a sample without a number never does.
        if (std::isfinite(x) && (!std::isfinite(top) || x > top)) {
            m_split = static_cast<int>(k);
        }
    }
    m_done = m_count;
    if (resolutionRule && m_leftOut > 0) {
        char buf[128];
        // Three digits of the step are enough to read; more would look like precision.
        const double digits = std::pow(10.0, std::floor(std::log10(m_dResolution)) - 2);
        const double shown = std::round(m_dResolution / digits) * digits;
        std::snprintf(buf, sizeof buf, "%d sample%s with |D| < %s 1/s not shown", m_leftOut,
                      m_leftOut == 1 ? "" : "s", FormatChartNumber(shown).c_str());
        m_note = buf;
    } else {
        m_note.clear();
    }
    // The first cut-off reading brings a legend entry, and one read beyond the D axis widens
    // it: both need the whole picture again.
    const bool outSame =
        hadOut == !m_outX.empty() && m_outXMin == oldOutXMin && m_outXMax == oldOutXMax;
    return !hadPoints || (m_split == oldSplit && m_leftOut == oldLeftOut && outSame);
}

void CFlowCurvePlot::Rebuild() {
    m_x.clear();
    m_y.clear();
    m_index.clear();
    m_flags.clear();
    m_outX.clear();
    m_outY.clear();
    m_outIndex.clear();
    m_done = 0;
    m_split = 0;
    m_leftOut = 0;
    m_runExtents = kNoExtents;
    m_outXMin = kInf;
    m_outXMax = -kInf;
    TakeSamples();
    const PlotModeInfo& mode = PlotModeOf(m_mode);
    const bool resolutionRule = mode.ratio || mode.axes == ChartAxisKind::Log;
    const double perUnit = YPerUnit();
    auto values = [&](const std::vector<double>& d, const std::vector<double>& tau) {
        std::vector<double> y(d.size());
        for (std::size_t i = 0; i < d.size(); ++i) {
            const bool resolved = !resolutionRule || !(std::fabs(d[i]) < m_dResolution);
            y[i] = !resolved ? std::nan("") : mode.ratio ? tau[i] / d[i] : tau[i];
            if (perUnit != 1.0) {
                y[i] /= perUnit;
            }
        }
        return y;
    };
    m_overlayY.clear();
    for (const FlowCurveOverlay& o : m_overlays) {
        m_overlayY.push_back(values(o.d, o.tau));
    }
    m_fitY = values(m_fitD, m_fitTau);
    m_bandLowY = values(m_band.d, m_band.low);
    m_bandHighY = values(m_band.d, m_band.high);
    m_otherExtents = kNoExtents;
    for (std::size_t i = 0; i < m_band.d.size(); ++i) {
        Extend(m_otherExtents, m_band.d[i], m_bandLowY[i]);
        Extend(m_otherExtents, m_band.d[i], m_bandHighY[i]);
    }
    for (std::size_t k = 0; k < m_overlays.size(); ++k) {
        for (std::size_t i = 0; i < m_overlays[k].d.size(); ++i) {
            Extend(m_otherExtents, m_overlays[k].d[i], m_overlayY[k][i]);
        }
    }
    for (std::size_t i = 0; i < m_fitD.size(); ++i) {
        Extend(m_otherExtents, m_fitD[i], m_fitY[i]);
    }
    m_rebuild = false;
}

void CFlowCurvePlot::SetSeries() {
    CChart& c = *m_chart;
    c.m_seriesCount = 0;
    auto add = [&](int n, const double* x, const double* y, const ChartLook& look) {
        c.AddSeries(n, x, y, 0, kChartDouble, kChartDouble, 1, 1, nullptr, nullptr);
        c.SetLook(c.m_seriesCount - 1, look);
    };
    for (std::size_t k = 0; k < m_overlays.size(); ++k) {
        const FlowCurveOverlay& o = m_overlays[k];
        ChartLook look;
        look.color = o.color;
        look.shape = kOverlayShapes[k % std::size(kOverlayShapes)];
        look.line = true;
        look.name = o.name.c_str();
        add(static_cast<int>(o.d.size()), o.d.data(), m_overlayY[k].data(), look);
    }
    if (!m_band.Empty()) {
        ChartLook look;
        look.color = kBandColor;
        look.marks = false;
        look.line = true;
        look.name = m_band.name.empty() ? nullptr : m_band.name.c_str();
        const int n = static_cast<int>(m_band.d.size());
        add(n, m_band.d.data(), m_bandLowY.data(), look);
        look.name = nullptr;
        add(n, m_band.d.data(), m_bandHighY.data(), look);
    }
    if (!m_fitD.empty()) {
        ChartLook look;
        look.color = kFitColor;
        look.marks = false;
        look.line = true;
        look.name = m_fitName.empty() ? nullptr : m_fitName.c_str();
        add(static_cast<int>(m_fitD.size()), m_fitD.data(), m_fitY.data(), look);
    }
    const int n = static_cast<int>(m_x.size());
    if (n > 0) {
        ChartLook up;
        up.color = kUpColor;
        up.shape = ChartShape::Square;
        up.line = true;
        up.name = "up-curve";
        up.flagged = m_flags.data();
        add(m_split + 1, m_x.data(), m_y.data(), up);
        ChartLook down = up;
        down.color = kDownColor;
        down.shape = ChartShape::Triangle;
        down.name = "down-curve";
        down.flagged = m_flags.data() + m_split;
        // Starts at the up-curve's last point, which keeps its own mark.
        down.firstMark = 1;
        add(n - m_split, m_x.data() + m_split, m_y.data() + m_split, down);
    }
    if (!m_outX.empty()) {
        ChartLook out;
        out.color = kOutOfRangeColor;
        out.shape = ChartShape::Cross;
        out.name = "out of range";
        out.atEdge = true;
        add(static_cast<int>(m_outX.size()), m_outX.data(), m_outY.data(), out);
    }
}

void CFlowCurvePlot::SetEmptyHint(std::string hint) {
    if (hint != m_emptyHint) {
        m_emptyHint = std::move(hint);
        m_dirty = true;
    }
}

bool CFlowCurvePlot::Draw(CChartSurface& dc, const ChartRect& rect, double dpiScale) {
    if (m_pendingFit) {
        FlowCurveFit fit = std::move(*m_pendingFit);
        SetFit(std::move(fit.d), std::move(fit.tau), std::move(fit.name));
    }
    if (m_rebuild) {
        Rebuild();
    } else {
        TakeSamples();
    }
    m_dirty = false;
    m_hover.valid = false;
    const PlotModeInfo& mode = PlotModeOf(m_mode);
    m_chart.emplace(dc, rect);
    CChart& c = *m_chart;
    c.m_xAxis = c.m_yAxis = mode.axes;
    c.m_xTitle = mode.xTitle;
    c.m_yTitle = m_units.IsSi() ? std::string(mode.yTitle) : PlotYTitle(mode, m_units);
    c.m_note = m_note;
    c.m_fixedView = m_view;
    c.m_dpiScale = dpiScale > 0 ? dpiScale : 1.0;
    c.m_thinPixels = m_thinPixels;
    SetSeries();
    c.m_knownExtents = Union(m_runExtents, m_otherExtents);
    if (c.m_knownExtents->yMin <= c.m_knownExtents->yMax && m_outXMin <= m_outXMax) {
        c.m_knownExtents->xMin = std::min(c.m_knownExtents->xMin, m_outXMin);
        c.m_knownExtents->xMax = std::max(c.m_knownExtents->xMax, m_outXMax);
    }
    // Before the first point the axes stand empty, with what to do to fill them.
    if (m_count == 0 && m_overlays.empty() && !m_view && !m_emptyHint.empty()) {
        c.m_knownExtents = ChartView{};
        c.m_note = m_emptyHint;
        c.m_axesWithoutSeries = true;
    }
    // Nothing with a place on these axes (no positive values for logarithms): nothing drawn.
    if (!(c.m_knownExtents->xMin <= c.m_knownExtents->xMax)) {
        m_chart.reset();
        return false;
    }
    const bool drawn = c.Draw() == 1;
    if (!drawn) {
        m_chart.reset();
    }
    return drawn;
}

bool CFlowCurvePlot::DrawNew(CChartSurface& dc) {
    if (!m_chart || m_dirty || m_rebuild) {
        return false;
    }
    m_chart->m_pDC = &dc;
    m_hover.valid = false;
    if (!TakeSamples()) {
        m_dirty = true;
        return false;
    }
    SetSeries();
    if (!m_chart->DrawNew()) {
        m_dirty = true;
        return false;
    }
    return true;
}

void CFlowCurvePlot::BuildHoverIndex() const {
    HoverIndex& h = m_hover;
    const CChart& c = *m_chart;
    h.area = c.m_plot;
    const int w = std::max(h.area.right - h.area.left, 0);
    const int rows = std::max(h.area.bottom - h.area.top, 0);
    h.top.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(rows), -1);
    h.points.clear();
    h.outside.clear();
    auto inside = [&](ChartPoint p) {
        return p.x >= h.area.left && p.x < h.area.right && p.y >= h.area.top && p.y < h.area.bottom;
    };
    auto add = [&](ChartPoint p, int overlay, int index, bool onlyInside) {
        if (!inside(p)) {
            if (!onlyInside) {
                h.outside.push_back(static_cast<std::int32_t>(h.points.size()));
                h.points.push_back({overlay, index, p});
            }
            return;
        }
        h.top[static_cast<std::size_t>(p.y - h.area.top) * static_cast<std::size_t>(w) +
              static_cast<std::size_t>(p.x - h.area.left)] =
            static_cast<std::int32_t>(h.points.size());
        h.points.push_back({overlay, index, p});
    };
    // In drawing order, so that of the points on one pixel the one on top is kept.
    auto consider = [&](double x, double y, int overlay, int index) {
        if (Finite(c.AxisX(x), c.AxisY(y))) {
            add({c.XToPixel(x), c.YToPixel(y)}, overlay, index, true);
        }
    };
    for (std::size_t k = 0; k < m_overlays.size() && k < m_overlayY.size(); ++k) {
        for (std::size_t i = 0; i < m_overlays[k].d.size(); ++i) {
            consider(m_overlays[k].d[i], m_overlayY[k][i], static_cast<int>(k),
                     static_cast<int>(i));
        }
    }
    for (std::size_t k = 0; k < m_x.size(); ++k) {
        consider(m_x[k], m_y[k], -1, m_index[k]);
    }
    // Drawn last, on top of the curves.
    for (std::size_t k = 0; k < m_outX.size(); ++k) {
        add(c.EdgePixel(m_outX[k], m_outY[k]), -1, m_outIndex[k], false);
    }
    h.valid = true;
}

std::optional<FlowCurveHit> CFlowCurvePlot::HitTest(int px, int py, int maxDistance) const {
    if (!m_chart) {
        return std::nullopt;
    }
    if (!m_hover.valid) {
        BuildHoverIndex();
    }
    const HoverIndex& h = m_hover;
    // The nearest point within reach; of equally near ones the later drawn, which lies on top.
    long long bestDistance = static_cast<long long>(maxDistance) * maxDistance;
    std::int32_t bestPoint = -1;
    auto consider = [&](std::int32_t k) {
        const ChartPoint p = h.points[static_cast<std::size_t>(k)].pixel;
        const long long dx = p.x - px;
        const long long dy = p.y - py;
        const long long distance = dx * dx + dy * dy;
        if (distance < bestDistance || (distance == bestDistance && k > bestPoint)) {
            bestDistance = distance;
            bestPoint = k;
        }
    };
    const long long side = 2LL * std::max(maxDistance, 0) + 1;
    if (maxDistance < 0) {
        // Nothing within reach.
    } else if (side * side >= static_cast<long long>(h.points.size())) {
        for (std::size_t k = 0; k < h.points.size(); ++k) {
            consider(static_cast<std::int32_t>(k));
        }
    } else {
        const int w = h.area.right - h.area.left;
        const long long x0 =
            std::max<long long>(px - static_cast<long long>(maxDistance), h.area.left);
        const long long x1 =
            std::min<long long>(px + static_cast<long long>(maxDistance), h.area.right - 1);
        const long long y0 =
            std::max<long long>(py - static_cast<long long>(maxDistance), h.area.top);
        const long long y1 =
            std::min<long long>(py + static_cast<long long>(maxDistance), h.area.bottom - 1);
        for (long long y = y0; y <= y1; ++y) {
            const std::int32_t* row =
                h.top.data() + (y - h.area.top) * static_cast<long long>(w) - h.area.left;
            for (long long x = x0; x <= x1; ++x) {
                if (row[x] >= 0) {
                    consider(row[x]);
                }
            }
        }
        for (const std::int32_t k : h.outside) {
            consider(k);
        }
    }
    std::optional<FlowCurveHit> best;
    if (bestPoint >= 0) {
        const HoverPoint& hp = h.points[static_cast<std::size_t>(bestPoint)];
        best = FlowCurveHit{hp.overlay, hp.index, 0, 0, 0, 0, hp.pixel};
    }
    if (best) {
        if (best->overlay < 0) {
            best->d = m_d[best->index];
            best->tau = m_tau[best->index];
            best->ratio = m_ratio[best->index];
            best->outOfRange = m_outOfRange ? m_outOfRange[best->index] : 0;
        } else {
            const FlowCurveOverlay& o = m_overlays[static_cast<std::size_t>(best->overlay)];
            best->d = o.d[static_cast<std::size_t>(best->index)];
            best->tau = o.tau[static_cast<std::size_t>(best->index)];
            best->ratio = best->tau / best->d;
        }
    }
    return best;
}

void DrawFlowCurveIn(CChartSurface& dc, const CVelkDoc& doc, int plotMode, int left, int top,
                     int right, int bottom, double dResolution, double dpiScale,
                     const FlowCurveFit* fit) {
    dc.Rectangle(left, top, right, bottom);
    const int count = std::clamp(doc.m_count, 0, kCapacity);
    if (count == 0) {
        return;
    }
    CFlowCurvePlot plot;
    plot.SetSamples(doc.m_d, doc.m_tau, doc.m_ratio, count, doc.m_flags);
    plot.SetMode(plotMode);
    plot.SetDResolution(dResolution);
    if (fit && !fit->Empty()) {
        plot.SetFit(fit->d, fit->tau, fit->name);
    }
    plot.Draw(dc, ChartRect{left, top, right, bottom}, dpiScale);
}

void DrawFlowCurve(CChartSurface& dc, const CVelkDoc& doc, int plotMode, double dResolution,
                   double dpiScale, const FlowCurveFit* fit) {
    DrawFlowCurveIn(dc, doc, plotMode, kPlotLeft, kPlotTop, kPlotRight, kPlotBottom, dResolution,
                    dpiScale, fit);
}
