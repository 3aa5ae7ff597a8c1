// SPDX-License-Identifier: GPL-3.0-or-later
// The flow-curve plot's look and its fast paths: log axes, the up/down split and legend, the
// tau/D resolution rule, one mark per pixel, the incremental draw, hit test and view.

#include "Chart.h"
#include "ChartTestUtil.h"
#include "FlowCurvePlot.h"
#include "PainterSurface.h"
#include "PlotCanvas.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr QRgb Opaque(ChartColor c) {
    return 0xff000000u | c;
}

// A loop like a run's: D up to its top and down again, a few samples at rest (D = 0) first.
struct Loop {
    std::vector<double> d, tau, ratio;
    std::vector<std::uint8_t> flags;
    explicit Loop(int n, double rest = 4) {
        for (int i = 0; i < n; ++i) {
            const int half = n / 2;
            const double x = i < rest ? 0.0 : (i < half ? i - rest : n - i) * 0.8;
            d.push_back(x);
            tau.push_back(2 + 3 * std::pow(x, 0.6) * (i < half ? 1.0 : 0.85) +
                          0.3 * std::sin(i * 1.7));
            ratio.push_back(tau.back() / d.back());
            flags.push_back(i % 37 == 5 ? 1 : 0);
        }
    }
};

QImage DrawPlot(CFlowCurvePlot& plot, int w = 570, int h = 390) {
    QImage img = CreateChartImage(w, h);
    QPainter painter(&img);
    CPainterSurface dc(painter);
    plot.Draw(dc, ChartRectInPicture(w, h));
    return img;
}

TEST(FlowPlotLogAxes, DecadesLabelledWithValuesAndMinorTicksAtTwoToNine) {
    // D from 0.3 to 250 spans the decades 0.1 .. 1000; tau from 2 to 80 spans 1 .. 100.
    const double d[] = {0.3, 2, 40, 250};
    const double tau[] = {2, 7, 30, 80};
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    chart.m_xAxis = chart.m_yAxis = ChartAxisKind::Log;
    chart.AddSeries(4, d, tau, 2, kChartDouble, kChartDouble, 1, 1, nullptr, nullptr);
    ASSERT_EQ(chart.Draw(), 1);
    const std::vector<std::string> y = {"1", "10", "100"};
    const std::vector<std::string> x = {"0.1", "1", "10", "100", "1000"};
    std::vector<std::string> expected = x;
    expected.insert(expected.end(), y.begin(), y.end());
    EXPECT_EQ(dc.texts, expected) << "labels are values, not exponents";
    EXPECT_NEAR(chart.m_xMin, -1, 1e-12);
    EXPECT_NEAR(chart.m_xMax, 3, 1e-12);
    // The pixel of 10 lies a quarter of the way between those of 0.1 and 1000.
    const int p01 = chart.XToPixel(0.1), p10 = chart.XToPixel(10), p1000 = chart.XToPixel(1000);
    EXPECT_NEAR(p10 - p01, (p1000 - p01) / 2, 1);
    // Ticks: 5 major + 4 x 8 minor on x, 3 + 2 x 8 on y, each on both sides (two lines).
    // (The frame is one Rectangle call, the points four squares: no other lines.)
    EXPECT_EQ(dc.Count("line"), 2 * ((5 + 32) + (3 + 16)));
    EXPECT_EQ(dc.Count("rect"), 1 + 4);
}

TEST(FlowPlotLogAxes, ManyDecadesThinTheLabelsAndDropMinorTicks) {
    const double v[] = {1e-30, 1e30};
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    chart.m_xAxis = chart.m_yAxis = ChartAxisKind::Log;
    chart.AddSeries(2, v, v, 2, kChartDouble, kChartDouble, 1, 1, nullptr, nullptr);
    ASSERT_EQ(chart.Draw(), 1);
    EXPECT_LE(dc.texts.size(), 2u * 11u);
    EXPECT_EQ(dc.Count("line"), 2 * 2 * 61) << "one tick per decade, no minor ones";
}

TEST(FlowPlotLook, UpAndDownCurvesInTheirColoursWithALegend) {
    const Loop run(40, 0);
    CFlowCurvePlot plot;
    plot.SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), 40);
    const QImage img = DrawPlot(plot);
    const CChart& c = *plot.Chart();
    // Samples away from the turn: up before it, down after it.
    for (int i : {3, 10, 15}) {
        EXPECT_EQ(img.pixel(c.XToPixel(run.d[i]), c.YToPixel(run.tau[i])), Opaque(kUpColor)) << i;
    }
    for (int i : {25, 30, 36}) {
        EXPECT_EQ(img.pixel(c.XToPixel(run.d[i]), c.YToPixel(run.tau[i])), Opaque(kDownColor)) << i;
    }
    // The legend: one entry per curve above the frame, its swatch in the curve's colour and
    // its name beside it.
    ASSERT_EQ(c.m_legendEntries.size(), 2u);
    for (const auto& entry : c.m_legendEntries) {
        const ChartColor colour = entry.series == c.m_seriesCount - 2 ? kUpColor : kDownColor;
        EXPECT_LT(entry.box.bottom, c.m_frame.top);
        int swatch = 0, text = 0;
        for (int y = entry.box.top; y < entry.box.bottom; ++y) {
            for (int x = entry.box.left; x < entry.box.right; ++x) {
                swatch += img.pixel(x, y) == Opaque(colour) ? 1 : 0;
                text += qGray(img.pixel(x, y)) < 100 ? 1 : 0;
            }
        }
        EXPECT_GE(swatch, 9);
        EXPECT_GT(text, 10);
        EXPECT_EQ(c.LegendHit(entry.box.left + 1, entry.box.top + 1), entry.series);
    }
    // In grey print the two colours stay apart.
    EXPECT_GT(std::abs(qGray(Opaque(kUpColor)) - qGray(Opaque(kDownColor))), 50);
    EXPECT_EQ(c.MarkRadius(), 2) << "5 x 5 marks at 96 dpi";
}

TEST(FlowPlotLook, MarksGrowWithTheDisplayResolution) {
    const Loop run(20, 0);
    CFlowCurvePlot plot;
    plot.SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), 20);
    QImage img = CreateChartImage(1200, 800);
    QPainter painter(&img);
    CPainterSurface dc(painter);
    ASSERT_TRUE(plot.Draw(dc, ChartRectInPicture(1200, 800), 2.0));
    EXPECT_EQ(plot.Chart()->MarkRadius(), 4);
    EXPECT_EQ(plot.Chart()->m_scale, 2.0);
}

// A cut-off reading was drawn at its converted value (tau = -3.19 Pa), which set the axis, and
// joined into the curve. It is marked at the plot's edge on the side it was cut off, joined to
// nothing, with a legend entry of its own, and the hit test names it.
TEST(FlowPlotLook, OutOfRangeReadingsAtTheEdgeNotJoined) {
    const double d[] = {1, 2, 3, 4, 5, 4, 3};
    const double tau[] = {1, 2, -3.186386899030234, 4, 5, 4.5, 3.5};
    double ratio[7];
    for (int i = 0; i < 7; ++i) {
        ratio[i] = tau[i] / d[i];
    }
    const std::uint8_t flags[] = {0, 0, 1, 0, 0, 0, 0};
    for (const int mode : {kPlotTau, kPlotRatio, kPlotLog}) {
        SCOPED_TRACE(mode);
        CFlowCurvePlot plot;
        plot.SetSamples(d, tau, ratio, 7, flags);
        plot.SetMode(mode);
        const QImage img = DrawPlot(plot);
        const CChart& c = *plot.Chart();
        EXPECT_GT(c.View().yMin, 0.0) << "the cut-off value sets no scale";
        // Marked on the bottom edge, at its D.
        const ChartPoint at = c.EdgePixel(3, -std::numeric_limits<double>::infinity());
        EXPECT_EQ(at.y, c.m_plot.bottom - 1);
        EXPECT_EQ(at.x, c.XToPixel(3));
        EXPECT_EQ(img.pixel(at.x + 3, at.y - 3), Opaque(kOutOfRangeColor));
        // The up-curve goes from D = 2 straight on to D = 4: no line down to the edge.
        const int midX = (c.XToPixel(2) + c.XToPixel(4)) / 2;
        int upInColumn = 0;
        for (int y = c.m_plot.top; y < c.m_plot.bottom; ++y) {
            upInColumn += img.pixel(midX, y) == Opaque(kUpColor) ? 1 : 0;
        }
        EXPECT_GE(upInColumn, 1);
        // In tau(D) the up-curve crosses D = 3 at mid-height; below that, nothing of it.
        for (int y = (c.m_plot.top + c.m_plot.bottom) / 2 + 40;
             mode == kPlotTau && y < c.m_plot.bottom - 4; ++y) {
            EXPECT_NE(img.pixel(c.XToPixel(3), y), Opaque(kUpColor)) << y;
        }
        bool named = false;
        for (const auto& entry : c.m_legendEntries) {
            named = named || std::string(c.m_looks[entry.series].name) == "out of range";
        }
        EXPECT_TRUE(named);
        const std::optional<FlowCurveHit> hit = plot.HitTest(at.x, at.y, 3);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->index, 2);
        EXPECT_EQ(hit->outOfRange, 1);
    }
    // Without a flagged reading the picture has no such series and no legend entry for it.
    CFlowCurvePlot clean;
    clean.SetSamples(d, tau, ratio, 2, flags);
    DrawPlot(clean);
    for (const auto& entry : clean.Chart()->m_legendEntries) {
        EXPECT_NE(std::string(clean.Chart()->m_looks[entry.series].name), "out of range");
    }
}

// With tau cut off at the top of the ramp, the D axis stopped at the largest D read in range:
// the marks of the cut readings, read at higher D, sat off the axis or piled at its end.
TEST(FlowPlotLook, DAxisReachesReadingsCutOffInTau) {
    const double d[] = {0.5, 1, 1.5, 2, 2.5, 3, 3.3};
    const double tau[] = {1, 2, 3, 4, -3.19, -3.19, -3.19};
    double ratio[7];
    for (int i = 0; i < 7; ++i) {
        ratio[i] = tau[i] / d[i];
    }
    const std::uint8_t flags[] = {0, 0, 0, 0, 1, 1, 1};
    for (const int mode : {kPlotTau, kPlotRatio, kPlotLog}) {
        SCOPED_TRACE(mode);
        CFlowCurvePlot plot;
        plot.SetSamples(d, tau, ratio, 7, flags);
        plot.SetMode(mode);
        const QImage img = DrawPlot(plot);
        const CChart& c = *plot.Chart();
        const double top = mode == kPlotLog ? std::log10(3.3) : 3.3;
        EXPECT_GE(c.View().xMax, top);
        int previous = -1;
        for (const double x : {2.5, 3.0, 3.3}) {
            const ChartPoint at = c.EdgePixel(x, -std::numeric_limits<double>::infinity());
            EXPECT_LT(at.x, c.m_plot.right) << x;
            EXPECT_GT(at.x, previous) << "each mark at its own D";
            previous = at.x;
        }
    }
}

// During a run the first cut-off reading came in through the quick add-on draw, which kept the
// old legend: "out of range" appeared only at the next full redraw.
TEST(FlowPlotLook, FirstCutOffReadingOfARunRedrawsTheLegend) {
    const double d[] = {0.5, 1, 1.5, 2, 2.5};
    const double tau[] = {1, 2, 3, 4, -3.19};
    double ratio[5];
    for (int i = 0; i < 5; ++i) {
        ratio[i] = tau[i] / d[i];
    }
    const std::uint8_t flags[] = {0, 0, 0, 0, 1};
    CFlowCurvePlot plot;
    plot.SetSamples(d, tau, ratio, 4, flags);
    QImage img = CreateChartImage(570, 390);
    QPainter painter(&img);
    CPainterSurface dc(painter);
    ASSERT_TRUE(plot.Draw(dc, ChartRectInPicture(570, 390)));
    plot.SetSamples(d, tau, ratio, 5, flags);
    EXPECT_FALSE(plot.DrawNew(dc)) << "the add-on draw cannot add a legend entry";
    ASSERT_TRUE(plot.Draw(dc, ChartRectInPicture(570, 390)));
    bool named = false;
    for (const auto& entry : plot.Chart()->m_legendEntries) {
        named = named || std::string(plot.Chart()->m_looks[entry.series].name) == "out of range";
    }
    EXPECT_TRUE(named);
}

// Rest noise near D = 0 stretched the log axes to 1e-5, through the samples and the fitted line
// drawn down to them: below one count of D nothing is drawn on log axes, as on the tau/D ones.
TEST(FlowPlotLog, SamplesAndFitBelowTheResolutionOfDAreLeftOut) {
    const double d[] = {6e-5, 0.004, 0.5, 1, 2, 3};
    const double tau[] = {1, 1.1, 1.5, 2, 3, 4};
    double ratio[6];
    for (int i = 0; i < 6; ++i) {
        ratio[i] = tau[i] / d[i];
    }
    CFlowCurvePlot plot;
    plot.SetSamples(d, tau, ratio, 6);
    plot.SetMode(kPlotLog);
    plot.SetDResolution(0.01);
    plot.SetFit({6e-5, 1e-3, 0.5, 3}, {1, 1, 1.5, 4}, "fit");
    DrawPlot(plot);
    EXPECT_EQ(plot.LeftOut(), 2);
    EXPECT_GE(plot.Chart()->View().xMin, 0.01);
}

// Samples below one count of D would divide noise by nearly nothing and set the scale.
TEST(FlowPlotRatio, SamplesBelowTheResolutionOfDAreLeftOutAndCounted) {
    const double step = 0.01;
    const double d[] = {0, 0.004, -0.009, 0.01, 1, 2, 3, -0.5};
    double tau[8], ratio[8];
    for (int i = 0; i < 8; ++i) {
        tau[i] = 1 + i;
        ratio[i] = tau[i] / d[i];
    }
    CFlowCurvePlot plot;
    plot.SetSamples(d, tau, ratio, 8);
    plot.SetMode(kPlotRatio);
    plot.SetDResolution(step);
    DrawPlot(plot);
    EXPECT_EQ(plot.LeftOut(), 3);
    const CChart& c = *plot.Chart();
    EXPECT_EQ(c.m_note, "3 samples with |D| < 0.01 1/s not shown");
    // The largest kept tau/D is 4 / 0.01 = 400; the left-out 2 / 0.004 = 500 and -3 / 0.009
    // do not reach the range.
    EXPECT_LT(c.View().yMax, 500);
    EXPECT_GE(c.View().yMin, -20);
    // Other modes keep every sample, and a step of 0 keeps them in this one too.
    plot.SetMode(kPlotTau);
    DrawPlot(plot);
    EXPECT_EQ(plot.LeftOut(), 0);
    EXPECT_TRUE(plot.Chart()->m_note.empty());
    plot.SetMode(kPlotRatio);
    plot.SetDResolution(0);
    DrawPlot(plot);
    EXPECT_EQ(plot.LeftOut(), 0) << "D = 0 has no tau/D to show, but is not counted";
}

// Marking only one point per pixel is an optimisation: it must not change a single pixel,
// with flags, a line, clipping by a zoomed view and overlays in other colours on top.
TEST(FlowPlotFastPaths, OneMarkPerPixelDrawsTheSamePicture) {
    const Loop run(4000);
    const Loop other(3000);
    for (const bool zoomed : {false, true}) {
        SCOPED_TRACE(zoomed ? "zoomed" : "automatic");
        QImage images[2];
        for (const bool thin : {false, true}) {
            CFlowCurvePlot plot;
            plot.m_thinPixels = thin;
            plot.SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), 4000, run.flags.data());
            plot.AddOverlay({"other", OverlayColor(0), other.d, other.tau});
            if (zoomed) {
                plot.SetView({100, 900, 20, 80});
            }
            images[thin] = DrawPlot(plot);
        }
        EXPECT_EQ(images[0], images[1]);
    }
}

// The picture kept during a run, with only new samples drawn onto it, must be the one a full
// draw gives at every step.
TEST(FlowPlotFastPaths, IncrementalDrawEqualsFullDraw) {
    const int n = 400;
    const Loop run(n);
    CPlotCanvas canvas;
    const QSize size(570, 390);
    int incremental = 0;
    for (int count = 1; count <= n; count += 5) {
        canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), count,
                                 run.flags.data());
        const QImage kept = canvas.Update(size);
        incremental += canvas.LastUpdateWasFull() ? 0 : 1;
        CFlowCurvePlot fresh;
        fresh.SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), count, run.flags.data());
        ASSERT_EQ(kept, DrawPlot(fresh)) << count;
    }
    // The down-curve stays inside the ranges: most repaints there draw only new samples.
    EXPECT_GT(incremental, n / 5 / 3);
    // A changed mode is a full draw.
    canvas.Plot().SetMode(kPlotRatio);
    canvas.Update(size);
    EXPECT_TRUE(canvas.LastUpdateWasFull());
}

// A live fit changes every few samples; setting it the ordinary way would make every repaint of
// a run a full draw. Held for the next full draw, the repaints stay incremental, and that draw
// shows the line as SetFit would.
TEST(FlowPlotFastPaths, FitHeldForTheNextFullDrawKeepsRepaintsIncremental) {
    const int n = 400;
    const Loop run(n);
    CPlotCanvas canvas;
    const QSize size(570, 390);
    canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), n - 50,
                             run.flags.data());
    canvas.Update(size);
    const std::vector<double> fitD = {run.d[0], run.d[n / 2]};
    const std::vector<double> fitTau = {run.tau[0], run.tau[n / 2]};
    canvas.Plot().SetFitAtNextFullDraw(fitD, fitTau, "line");
    canvas.Plot().SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), n - 45,
                             run.flags.data());
    canvas.Update(size);
    EXPECT_FALSE(canvas.LastUpdateWasFull());
    EXPECT_FALSE(canvas.Plot().HasFit());

    canvas.Invalidate();
    const QImage full = canvas.Update(size);
    EXPECT_TRUE(canvas.Plot().HasFit());
    CFlowCurvePlot fresh;
    fresh.SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), n - 45, run.flags.data());
    fresh.SetFit(fitD, fitTau, "line");
    EXPECT_EQ(full, DrawPlot(fresh));
}

// Readings in whole counts with noise go back and forth over the same few pixels: most of their
// segments repeat one drawn before or lie under the marks at their ends. Drawing each segment
// once, and none that the marks hide, must not change a pixel, for every mark shape and size,
// with flags, points outside a zoomed view and overlays on top.
TEST(FlowPlotFastPaths, SegmentsDrawnOnceDrawTheSamePicture) {
    struct Counts {
        std::vector<double> d, tau, ratio;
        std::vector<std::uint8_t> flags;
        Counts(int n, double scale, unsigned seed) {
            unsigned x = seed;
            auto noise = [&x] {
                x = x * 1103515245u + 12345u;
                return static_cast<int>((x >> 16) % 7) - 3;
            };
            for (int i = 0; i < n; ++i) {
                const int j = i < n / 2 ? i : n - 1 - i;
                const double dd = std::round(j * 0.05 + noise()) * 0.5;
                d.push_back(dd);
                tau.push_back(std::round(scale * std::sqrt(std::fabs(dd)) * 4 + noise()) / 4);
                ratio.push_back(tau.back() / d.back());
                flags.push_back(i % 101 == 7 ? 1 : 0);
            }
        }
    };
    const Counts run(6000, 3, 1);
    const Counts other(5000, 2.5, 2);
    const Counts third(5000, 3.5, 3);
    for (const double dpi : {1.0, 2.0}) {
        for (const bool zoomed : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << (zoomed ? "zoomed" : "automatic") << " at " << dpi);
            QImage images[2];
            for (const bool thin : {false, true}) {
                CFlowCurvePlot plot;
                plot.m_thinPixels = thin;
                plot.SetSamples(run.d.data(), run.tau.data(), run.ratio.data(),
                                static_cast<int>(run.d.size()), run.flags.data());
                plot.AddOverlay({"other", OverlayColor(0), other.d, other.tau});
                plot.AddOverlay({"third", OverlayColor(1), third.d, third.tau});
                if (zoomed) {
                    plot.SetView({5, 40, 4, 16});
                }
                images[thin] = CreateChartImage(570, 390);
                QPainter painter(&images[thin]);
                CPainterSurface dc(painter);
                ASSERT_TRUE(plot.Draw(dc, ChartRectInPicture(570, 390), dpi));
            }
            EXPECT_EQ(images[0], images[1]);
        }
    }
}

// The hover finds the point through an index of the pixels drawn; it must answer as looking at
// every point does: the nearest within reach, of equally near ones the one drawn last (on top),
// overlays under the run, marks at the edge over everything, nothing outside the plot area.
TEST(FlowPlotView, HoverIndexAnswersAsAScanOfEveryPoint) {
    const Loop run(3000);
    const Loop other(2500);
    CFlowCurvePlot plot;
    plot.SetSamples(run.d.data(), run.tau.data(), run.ratio.data(), 3000, run.flags.data());
    plot.AddOverlay({"other", OverlayColor(0), other.d, other.tau});
    for (const bool zoomed : {false, true}) {
        SCOPED_TRACE(zoomed ? "zoomed" : "automatic");
        if (zoomed) {
            plot.SetView({100, 900, 20, 80});
        }
        DrawPlot(plot);
        const CChart& c = *plot.Chart();
        const ChartRect area = c.m_plot;
        struct Point {
            int overlay, index;
            ChartPoint pixel;
        };
        std::vector<Point> drawn;
        auto inside = [&](ChartPoint p) {
            return p.x >= area.left && p.x < area.right && p.y >= area.top && p.y < area.bottom;
        };
        for (std::size_t i = 0; i < other.d.size(); ++i) {
            const ChartPoint p{c.XToPixel(other.d[i]), c.YToPixel(other.tau[i])};
            if (inside(p)) {
                drawn.push_back({0, static_cast<int>(i), p});
            }
        }
        for (std::size_t i = 0; i < run.d.size(); ++i) {
            const ChartPoint p{c.XToPixel(run.d[i]), c.YToPixel(run.tau[i])};
            if (run.flags[i] == 0 && inside(p)) {
                drawn.push_back({-1, static_cast<int>(i), p});
            }
        }
        for (std::size_t i = 0; i < run.d.size(); ++i) {
            if (run.flags[i] != 0) {
                drawn.push_back({-1, static_cast<int>(i),
                                 c.EdgePixel(run.d[i], std::numeric_limits<double>::infinity())});
            }
        }
        int hits = 0;
        for (const int reach : {0, 3, 8, 400}) {
            for (int y = area.top - 10; y < area.bottom + 10; y += 7) {
                for (int x = area.left - 10; x < area.right + 10; x += 5) {
                    const Point* want = nullptr;
                    long long best = static_cast<long long>(reach) * reach;
                    for (const Point& p : drawn) {
                        const long long dx = p.pixel.x - x, dy = p.pixel.y - y;
                        if (dx * dx + dy * dy <= best) {
                            best = dx * dx + dy * dy;
                            want = &p;
                        }
                    }
                    const auto hit = plot.HitTest(x, y, reach);
                    ASSERT_EQ(hit.has_value(), want != nullptr) << x << "," << y << " " << reach;
                    if (want) {
                        ++hits;
                        ASSERT_EQ(hit->overlay, want->overlay) << x << "," << y << " " << reach;
                        ASSERT_EQ(hit->index, want->index) << x << "," << y << " " << reach;
                        ASSERT_EQ(hit->pixel, want->pixel);
                    }
                }
            }
        }
        EXPECT_GT(hits, 0);
    }
}

TEST(FlowPlotView, HitTestZoomPanAndReset) {
    const double d[] = {1, 2, 3, 4, 5};
    const double tau[] = {10, 20, 30, 40, 50};
    const double ratio[] = {10, 10, 10, 10, 10};
    CFlowCurvePlot plot;
    plot.SetSamples(d, tau, ratio, 5);
    EXPECT_FALSE(plot.HitTest(0, 0, 10)) << "nothing before a draw";
    DrawPlot(plot);
    const CChart& c = *plot.Chart();
    const auto hit = plot.HitTest(c.XToPixel(3) + 2, c.YToPixel(30) - 1, 8);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->overlay, -1);
    EXPECT_EQ(hit->index, 2);
    EXPECT_EQ(hit->d, 3);
    EXPECT_EQ(hit->tau, 30);
    EXPECT_EQ(hit->ratio, 10);
    EXPECT_FALSE(plot.HitTest(c.XToPixel(3) + 40, c.YToPixel(30) + 40, 8));

    ASSERT_TRUE(plot.IsAutoView());
    const ChartView before = *plot.View();
    const int cx = c.XToPixel(3), cy = c.YToPixel(30);
    const ChartView zoomed = *plot.ZoomAbout(cx, cy, 2.0);
    EXPECT_FALSE(plot.IsAutoView());
    EXPECT_NEAR(zoomed.xMax - zoomed.xMin, (before.xMax - before.xMin) / 2, 1e-9);
    DrawPlot(plot);
    // The point under the cursor stays under it.
    EXPECT_NEAR(plot.Chart()->XToPixel(3), cx, 1);
    const ChartView panned = *plot.PanBy(10, 0);
    EXPECT_LT(panned.xMin, zoomed.xMin) << "dragging right shows what lies left";
    plot.ResetView();
    DrawPlot(plot);
    EXPECT_EQ(*plot.View(), before);
}

TEST(FlowPlotModes, OneTableForButtonsCommandLineAndTitles) {
    EXPECT_EQ(PlotModeByCliName("ratio")->id, kPlotRatio);
    EXPECT_EQ(PlotModeByCliName("eta"), nullptr);
    EXPECT_STREQ(PlotModeOf(kPlotRatio).yTitle, "τ/D [Pa·s]");
    // The viscosity curve is tau/D on logarithmic axes, titled eta.
    const PlotModeInfo& viscosity = *PlotModeByCliName("viscosity");
    EXPECT_EQ(viscosity.id, kPlotViscosity);
    EXPECT_TRUE(viscosity.ratio);
    EXPECT_EQ(viscosity.axes, ChartAxisKind::Log);
    EXPECT_STREQ(viscosity.yTitle, "η [Pa·s]");
    EXPECT_EQ(PlotYTitle(viscosity, {}), "η [Pa·s]");
    EXPECT_EQ(PlotYTitle(viscosity, {ViscosityUnit::Centipoise, StressUnit::Pascal}), "η [cP]");
    EXPECT_EQ(PlotYTitle(PlotModeOf(kPlotLog),
                         {ViscosityUnit::Centipoise, StressUnit::PoundPer100SquareFeet}),
              "τ [lb/100 ft²]");
    EXPECT_STREQ(PlotModeOf(kPlotTau).xTitle, "D [1/s]");
    EXPECT_EQ(PlotModeOf(7).id, kPlotLog) << "an unknown id is the log mode, as the form reads it";
}

} // namespace
