// SPDX-License-Identifier: GPL-3.0-or-later
#include "Chart.h"
#include "ChartTestUtil.h"
#include "FlowCurvePlot.h"
#include "PainterSurface.h"
#include "VelkDoc.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>
#include <memory>

namespace {

// Draws lines, shapes, text, charts and flow-curve plots into in-memory images and checks single
// pixels against the expected geometry. The tests go from the bottom up: the surface's drawing
// calls first, then CChart through DrawChart, then the flow-curve plot through a CVelkDoc.
// Expected positions in the chart tests are mostly taken from the drawn chart's own frame, origin
// and scale, so a chart has to be drawn before its layout is read. Where white is itself a result,
// the image is filled with grey first, so that painted white can be told from untouched
// background.
constexpr QRgb kBlack = 0xff000000;
constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kGrey = 0xff808080;

class PixelTest : public testing::Test {
  protected:
    // The limit keeps kGrey on the light side: its grey value is exactly 128, and 128 < 128 is
    // false.
    static bool Dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

    static int DarkCount(const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                n += Dark(img, x, y) ? 1 : 0;
            }
        }
        return n;
    }
};

// The count catches doubled or missing steps as well as the end point. A step of (6, -3) must
// darken max(6, 3) = 6 pixels, the start included. The zero step is skipped because its start and
// end are the same pixel, which could not be both dark and light.
TEST_F(PixelTest, LineToLeavesOutItsEndPointOnEverySlope) {
    for (int dx = -6; dx <= 6; ++dx) {
        for (int dy = -6; dy <= 6; ++dy) {
            if (dx == 0 && dy == 0) {
                continue;
            }
            QImage img = CreateChartImage(40, 40);
            {
                QPainter painter(&img);
                CPainterSurface dc(painter);
                dc.MoveTo(20, 20);
                dc.LineTo(20 + dx, 20 + dy);
            }
            SCOPED_TRACE(testing::Message() << dx << "," << dy);
            EXPECT_TRUE(Dark(img, 20, 20));
            EXPECT_FALSE(Dark(img, 20 + dx, 20 + dy));
            EXPECT_EQ(DarkCount(img), std::max(std::abs(dx), std::abs(dy)));
        }
    }
}

TEST_F(PixelTest, LineToContinuesFromItsEndPoint) {
    QImage img = CreateChartImage(40, 40);
    {
        QPainter painter(&img);
        CPainterSurface dc(painter);
        dc.MoveTo(5, 5);
        dc.LineTo(15, 5);
        dc.LineTo(15, 15);
        dc.LineTo(5, 15);
        dc.LineTo(5, 5);
    }
    // A closed square with every corner drawn exactly once: 4 sides of 10.
    EXPECT_EQ(DarkCount(img), 40);
    // The outline of an 11 x 11 square has exactly 40 pixels, so together with the count above
    // this proves that nothing else is dark.
    for (int i = 5; i <= 15; ++i) {
        EXPECT_TRUE(Dark(img, i, 5) && Dark(img, i, 15) && Dark(img, 5, i) && Dark(img, 15, i));
    }
}

// Right and bottom are exclusive: Rectangle(5, 5, 8, 8) covers pixels 5 to 7, which leaves (6, 6)
// as its only inner pixel. Ellipse(20, 20, 25, 25) covers 20 to 24, with its centre at 22.
TEST_F(PixelTest, RectangleAndEllipseStopBeforeRightAndBottom) {
    QImage img = CreateChartImage(40, 40);
    // Both shapes fill their inside with white, which would not show on a white image.
    img.fill(kGrey);
    {
        QPainter painter(&img);
        CPainterSurface dc(painter);
        dc.Rectangle(5, 5, 8, 8);
        dc.Ellipse(20, 20, 25, 25);
        dc.SetPixel(30, 30, ChartRgb(0, 0, 0));
    }
    for (int y = 4; y <= 8; ++y) {
        for (int x = 4; x <= 8; ++x) {
            const bool outside = x < 5 || x > 7 || y < 5 || y > 7;
            const QRgb expected = outside ? kGrey : (x == 6 && y == 6 ? kWhite : kBlack);
            EXPECT_EQ(img.pixel(x, y), expected) << x << "," << y;
        }
    }
    EXPECT_EQ(img.pixel(22, 22), kWhite);
    EXPECT_TRUE(Dark(img, 20, 22) && Dark(img, 24, 22) && Dark(img, 22, 20) && Dark(img, 22, 24));
    EXPECT_EQ(img.pixel(25, 22), kGrey);
    EXPECT_EQ(img.pixel(22, 25), kGrey);
    EXPECT_EQ(img.pixel(30, 30), kBlack);
    EXPECT_EQ(img.pixel(31, 30), kGrey);
}

// The font height is a pixel size, as the comparison with a QFont given setPixelSize shows. The
// text's given point is the top left corner of its box, not its baseline.
TEST_F(PixelTest, LabelFontIsDejaVuAndTextSitsBelowAndRightOfItsCorner) {
    for (const int height : {12, 48}) {
        QImage img = CreateChartImage(300, 120);
        QPainter painter(&img);
        // Declared outside the inner scope because the surface has to go before the painter is
        // ended, while the extent is still needed afterwards.
        ChartSize extent;
        {
            CPainterSurface dc(painter);
            dc.SelectFont(ChartFont{"DejaVu Sans", height, 400});
            EXPECT_EQ(QFontInfo(painter.font()).family(), "DejaVu Sans");
            dc.SetTextColor(0);
            dc.SetBkMode(true);
            extent = dc.GetTextExtent("-0.6");
            dc.TextOut(10, 20, "-0.6");
        }
        painter.end();
        const QFont font = [&] {
            QFont f("DejaVu Sans");
            f.setPixelSize(height);
            return f;
        }();
        EXPECT_EQ(extent.cy, QFontMetrics(font, &img).height());
        // The start values lie outside the 300 x 120 image, so the first dark pixel replaces all
        // four. If there is none, maxX stays -1 and the assertion below stops the test.
        int minX = 1000, minY = 1000, maxX = -1, maxY = -1;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                if (Dark(img, x, y)) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        }
        ASSERT_GE(maxX, 0) << "no text drawn";
        EXPECT_GE(minX, 10);
        EXPECT_GE(minY, 20);
        // Sideways one column of slack is allowed, as maxX may equal 10 + cx. Downwards there is
        // none.
        EXPECT_LT(maxX, 10 + extent.cx + 1);
        EXPECT_LT(maxY, 20 + extent.cy);
    }
}

// A chart drawn into a white image, with the chart kept for its layout.
struct Drawn {
    QImage img;
    int result;
    // Outlives the surface it was drawn on, so it serves for reading layout and converting values,
    // not for drawing again.
    std::unique_ptr<CChart> chart;
};

// Style 2 gives square marks alone, style 10 the marks joined by a line. Callers check that result
// is 1 before they rely on the layout.
Drawn DrawChart(int w, int h, ChartRect rect, const std::vector<double>& x,
                const std::vector<double>& y, int style) {
    Drawn d{CreateChartImage(w, h), 0, nullptr};
    QPainter painter(&d.img);
    CPainterSurface dc(painter);
    d.chart = std::make_unique<CChart>(dc, rect);
    d.chart->AddSeries(static_cast<int>(x.size()), x.data(), y.data(), style, 1, 1, 1, 1, nullptr,
                       nullptr);
    d.result = d.chart->Draw();
    // The surface is a local that ends with this function, so the chart must not keep a pointer to
    // it.
    d.chart->m_pDC = nullptr;
    return d;
}

// Top and right of the frame stay on the given rectangle, while left and bottom move inwards to
// make room for the labels. The frame's right and bottom are themselves drawn pixels, hence the
// inclusive loops.
TEST_F(PixelTest, FrameAndTicksOnAllFourSides) {
    const Drawn d = DrawChart(800, 420, {130, 10, 700, 400}, {0, 10}, {0, 1000}, 2);
    ASSERT_EQ(d.result, 1);
    const CChart& c = *d.chart;
    const ChartRect f = c.m_frame;
    EXPECT_EQ(f.top, 10);
    EXPECT_EQ(f.right, 700);
    for (int x = f.left; x <= f.right; ++x) {
        ASSERT_TRUE(Dark(d.img, x, f.top) && Dark(d.img, x, f.bottom)) << x;
    }
    for (int y = f.top; y <= f.bottom; ++y) {
        ASSERT_TRUE(Dark(d.img, f.left, y) && Dark(d.img, f.right, y)) << y;
    }
    EXPECT_FALSE(Dark(d.img, f.left - 1, (f.top + f.bottom) / 2));
    // The width is 700 - 130 = 570, and the division drops the remainder. The frame line counts as
    // the first pixel of a tick, so offsets 0 to 4 are dark and offset 5 is not.
    const int len = 5; // 570 / 100
    // Steps of 2, like those of 200 below, are exact in a double, so the loop does reach its upper
    // limit.
    for (double v = 0; v <= 10; v += 2) {
        // Adding 0.5 before the cut to int rounds to the nearest pixel.
        const int t = static_cast<int>(c.m_originX + (v - c.m_xMin) * c.m_xScale + 0.5);
        SCOPED_TRACE(testing::Message() << "x tick " << v);
        for (int i = 0; i < len; ++i) {
            EXPECT_TRUE(Dark(d.img, t, f.top + i) && Dark(d.img, t, f.bottom - i));
        }
        EXPECT_FALSE(Dark(d.img, t, f.top + len) || Dark(d.img, t, f.bottom - len));
    }
    for (double v = 0; v <= 1000; v += 200) {
        // The offset is subtracted because pixel rows grow downwards while values grow upwards.
        const int t = static_cast<int>(c.m_originY - (v - c.m_yMin) * c.m_yScale + 0.5);
        SCOPED_TRACE(testing::Message() << "y tick " << v);
        for (int i = 0; i < len; ++i) {
            EXPECT_TRUE(Dark(d.img, f.left + i, t) && Dark(d.img, f.right - i, t));
        }
        EXPECT_FALSE(Dark(d.img, f.left + len, t) || Dark(d.img, f.right - len, t));
    }
    // Labels: something dark in the strip left of the frame and in the one below it.
    int left = 0, below = 0;
    for (int y = 0; y < 420; ++y) {
        for (int x = 0; x < 800; ++x) {
            // Leaves out the frame line and the column beside it, so that only text can add to the
            // count. A pixel both left of and below the frame adds to both counts.
            left += x < f.left - 1 && Dark(d.img, x, y) ? 1 : 0;
            below += y > f.bottom + 1 && Dark(d.img, x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(left, 50);
    EXPECT_GT(below, 50);
}

// A single value spans no range, so the axes are widened to -1 .. 11, which puts 5 halfway: (5 +
// 1) / 12 = 0.5.
TEST_F(PixelTest, OnePointIsASquareInTheMiddleOfWidenedAxes) {
    const Drawn d = DrawChart(800, 420, {130, 10, 700, 400}, {5}, {5}, 2);
    ASSERT_EQ(d.result, 1);
    const CChart& c = *d.chart;
    EXPECT_EQ(c.m_xMin, -1);
    EXPECT_EQ(c.m_xMax, 11);
    EXPECT_EQ(c.m_yMin, -1);
    EXPECT_EQ(c.m_yMax, 11);
    const int px = c.XToPixel(5);
    const int py = c.YToPixel(5);
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            // The larger of the two offsets is the distance in square rings: (1, 0) gives 1 and is
            // black, (2, 1) gives 2 and is white, and the centre gives 0 and is white.
            const bool ring = std::max(std::abs(dx), std::abs(dy)) == 1;
            EXPECT_EQ(d.img.pixel(px + dx, py + dy), ring ? kBlack : kWhite) << dx << "," << dy;
        }
    }
}

TEST_F(PixelTest, LinesRunFromCentreToCentre) {
    for (const bool horizontal : {true, false}) {
        const std::vector<double> a = {0, 10};
        const std::vector<double> b = {5, 5};
        // Swapping the two vectors turns the same data from a horizontal line into a vertical one.
        const Drawn d = horizontal ? DrawChart(800, 420, {130, 10, 700, 400}, a, b, 10)
                                   : DrawChart(800, 420, {130, 10, 700, 400}, b, a, 10);
        ASSERT_EQ(d.result, 1);
        const CChart& c = *d.chart;
        const int x0 = c.XToPixel(horizontal ? 0 : 5), y0 = c.YToPixel(horizontal ? 5 : 0);
        const int x1 = c.XToPixel(horizontal ? 10 : 5), y1 = c.YToPixel(horizontal ? 5 : 10);
        // The line starts on the first centre; the second square is drawn over its end.
        EXPECT_EQ(d.img.pixel(x0, y0), kBlack);
        EXPECT_EQ(d.img.pixel(x1, y1), kWhite);
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        // Starts and stops two pixels short of the centres, since the square marks reach one pixel
        // out from them. As n is the longer distance, i moves on by one pixel each time.
        for (int i = 2; i <= n - 2; ++i) {
            const int x = x0 + (x1 - x0) * i / n;
            const int y = y0 + (y1 - y0) * i / n;
            ASSERT_EQ(d.img.pixel(x, y), kBlack) << i;
            ASSERT_EQ(d.img.pixel(x + (horizontal ? 0 : 1), y + (horizontal ? 1 : 0)), kWhite);
        }
    }
}

// The chart is 1020 - 20 = 1000 pixels wide. At scale 4 a mark reaches 4 pixels from its centre,
// yet its outline stays one pixel thick, so (3, 3) is already white.
TEST_F(PixelTest, ScaleFourMarkersAndFontAtAThousandPixels) {
    const Drawn d = DrawChart(1100, 760, {20, 20, 1020, 700}, {0, 10}, {0, 10}, 2);
    ASSERT_EQ(d.result, 1);
    const CChart& c = *d.chart;
    EXPECT_EQ(c.m_scale, 4.0);
    const int px = c.XToPixel(10);
    const int py = c.YToPixel(10);
    for (int i = -4; i <= 4; ++i) {
        EXPECT_EQ(d.img.pixel(px + i, py - 4), kBlack);
        EXPECT_EQ(d.img.pixel(px + i, py + 4), kBlack);
        EXPECT_EQ(d.img.pixel(px - 4, py + i), kBlack);
        EXPECT_EQ(d.img.pixel(px + 4, py + i), kBlack);
    }
    EXPECT_EQ(d.img.pixel(px + 3, py + 3), kWhite);
    QFont font("DejaVu Sans");
    font.setPixelSize(48);
    // The strip below the frame is exactly as high as the 48-pixel labels.
    EXPECT_EQ(c.m_rect.bottom - c.m_frame.bottom, QFontMetrics(font, &d.img).height());
    // Tick marks are 10 pixels long on a 1000-pixel chart.
    const int t = c.m_originX;
    // 1000 / 100 = 10, so offsets 0 to 9 are dark. The column read is m_originX, where the axis
    // minimum lies; it must differ from the frame's side line, which is dark all the way down.
    EXPECT_TRUE(Dark(d.img, t, c.m_frame.top + 9));
    EXPECT_FALSE(Dark(d.img, t, c.m_frame.top + 10));
}

class FlowCurveTest : public PixelTest {
  protected:
    void SetUp() override { doc = std::make_unique<CVelkDoc>(); }

    QImage Plot(int mode) const {
        QImage img = CreateChartImage(800, 420);
        img.fill(kGrey);
        QPainter painter(&img);
        CPainterSurface dc(painter);
        DrawFlowCurve(dc, *doc, mode);
        return img;
    }

    // Needs tau to be at least as long as d. A zero D is stored with an infinite ratio, so tests
    // can pass such points on purpose.
    void Fill(const std::vector<double>& d, const std::vector<double>& tau) {
        doc->m_count = static_cast<int>(d.size());
        for (std::size_t i = 0; i < d.size(); ++i) {
            doc->m_d[i] = d[i];
            doc->m_tau[i] = tau[i];
            doc->m_ratio[i] = tau[i] / d[i];
        }
    }

    // The plot area runs from (130, 10) up to but not including (700, 400), so its last black
    // column is 699 and its last row 399. A failed ASSERT here leaves only this helper, and the
    // calling test goes on.
    static void ExpectBareRectangle(const QImage& img) {
        for (int x = 130; x < 700; ++x) {
            ASSERT_EQ(img.pixel(x, 10), kBlack);
            ASSERT_EQ(img.pixel(x, 399), kBlack);
        }
        for (int y = 10; y < 400; ++y) {
            ASSERT_EQ(img.pixel(130, y), kBlack);
            ASSERT_EQ(img.pixel(699, y), kBlack);
        }
        EXPECT_EQ(img.pixel(700, 200), kGrey);
        EXPECT_EQ(img.pixel(400, 400), kGrey);
        EXPECT_EQ(img.pixel(129, 200), kGrey);
        int dark = 0;
        for (int y = 11; y < 399; ++y) {
            for (int x = 131; x < 699; ++x) {
                dark += img.pixel(x, y) != kWhite ? 1 : 0;
            }
        }
        EXPECT_EQ(dark, 0);
    }

    static int Count(const QImage& img, ChartColor colour) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                // A ChartColor carries no alpha, while pixel() returns an opaque value, so the
                // alpha bits are added before comparing. Only exact matches count, not blended
                // shades.
                n += img.pixel(x, y) == (0xff000000u | colour) ? 1 : 0;
            }
        }
        return n;
    }

    std::unique_ptr<CVelkDoc> doc;
};

TEST_F(FlowCurveTest, BareRectangleWithoutPointsOrLogarithms) {
    for (int mode : {0, 1, 2, 7}) {
        SCOPED_TRACE(mode);
        ExpectBareRectangle(Plot(mode));
    }
    // No point with a logarithm: the log mode stays bare, the others plot.
    Fill({0, -1, 2}, {1, 5, -3});
    // Each of the three points lacks a logarithm for its own reason: D is 0, D is negative, or tau
    // is negative.
    ExpectBareRectangle(Plot(kPlotLog));
    const QImage tau = Plot(kPlotTau);
    EXPECT_GT(Count(tau, kUpColor), 0);
}

// Each mode puts every sample at the pixel of its own values, on its own axes.
TEST_F(FlowCurveTest, EachModePlotsItsOwnValues) {
    const std::vector<double> d = {1, 10, 100, 1000, 500};
    const std::vector<double> tau = {20, 50, 300, 900, 700};
    Fill(d, tau);
    for (const PlotModeInfo& mode : kPlotModes) {
        SCOPED_TRACE(mode.cliName);
        QImage img = CreateChartImage(800, 420);
        QPainter painter(&img);
        CPainterSurface dc(painter);
        // Uses the plot class directly instead of DrawFlowCurve, because the chart's axes, titles
        // and pixel conversions are needed after the draw.
        CFlowCurvePlot plot;
        plot.SetSamples(doc->m_d, doc->m_tau, doc->m_ratio, doc->m_count);
        plot.SetMode(mode.id);
        ASSERT_TRUE(plot.Draw(dc, {kPlotLeft, kPlotTop, kPlotRight, kPlotBottom}));
        const CChart& c = *plot.Chart();
        EXPECT_EQ(c.m_xAxis, mode.axes);
        EXPECT_EQ(c.m_xTitle, mode.xTitle);
        EXPECT_EQ(c.m_yTitle, mode.yTitle);
        for (std::size_t i = 0; i < d.size(); ++i) {
            // In a ratio mode the expected value is tau / D, so the first sample is 20 / 1 = 20
            // and the last 700 / 500 = 1.4.
            const double y = mode.ratio ? tau[i] / d[i] : tau[i];
            // The up-curve runs to the largest D (index 3), the down-curve on from there.
            const QRgb colour = 0xff000000u | (i <= 3 ? kUpColor : kDownColor);
            // The down-curve's line starts on the top point's centre; its mark's corner stays.
            const int corner = i == 3 ? -2 : 0;
            // XToPixel and YToPixel take plain values on logarithmic axes too, so the same call
            // serves every mode.
            EXPECT_EQ(img.pixel(c.XToPixel(d[i]) + corner, c.YToPixel(y) + corner), colour) << i;
        }
    }
}

} // namespace
