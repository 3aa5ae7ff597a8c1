// SPDX-License-Identifier: GPL-3.0-or-later
#include "Chart.h"
#include "ChartTestUtil.h"
#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The calls a draw makes after its last label: the series' own drawing.
std::vector<std::string> SeriesCalls(const CRecordingSurface& dc) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < dc.calls.size(); ++i) {
        if (dc.calls[i] == "text") {
            start = i + 1;
        }
    }
    std::vector<std::string> out;
    for (std::size_t i = start; i < dc.calls.size(); ++i) {
        if (dc.calls[i].rfind("font", 0) != 0) { // the label font given back
            out.push_back(dc.calls[i]);
        }
    }
    if (!out.empty()) {
        out.pop_back(); // pen given back
        out.pop_back(); // brush given back
    }
    return out;
}

int CountOp(const std::vector<std::string>& calls, const std::string& op) {
    int n = 0;
    for (const auto& c : calls) {
        n += c.rfind(op + " ", 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST(ChartAccessors, EveryElementTypeReadsItsOwnWidthAndSign) {
    // The same bytes under every type: types differ in width and sign, 11/12 read the index.
    alignas(8) unsigned char bytes[64];
    std::memset(bytes, 0xff, sizeof bytes);
    const float f = 2.5f;
    const double d = -7.25;
    struct Case {
        int type;
        const void* data;
        double expected;
    } cases[] = {
        {0, &f, 2.5},
        {1, &d, -7.25},
        {2, &d, -7.25},
        {3, bytes, -1},
        {4, bytes, 255},
        {5, bytes, -1},
        {6, bytes, 65535},
        {7, bytes, -1},
        {8, bytes, 4294967295.0},
        {9, bytes, -1},
        {10, bytes, 4294967295.0},
        {11, nullptr, 0},
        {12, nullptr, 0},
        {-1, bytes, 255},
        {13, bytes, 255},
        {1000, bytes, 255},
    };
    CRecordingSurface dc;
    for (const auto& c : cases) {
        CChart chart(dc, {0, 0, 570, 390});
        chart.AddSeries(1, c.data, c.data, 2, c.type, c.type, 1, 1, nullptr, nullptr);
        EXPECT_EQ(chart.m_series[0].X(0), c.expected) << "type " << c.type;
        EXPECT_EQ(chart.m_series[0].Y(0), c.expected) << "type " << c.type;
    }
}

TEST(ChartAccessors, StridesCountElementsAndIndexTypesNeedNoData) {
    const std::int16_t y[] = {10, -1, -1, 20, -1, -1, 30};
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    chart.AddSeries(3, nullptr, y, 2, kChartIndex, kChartInt16, 3, 3, nullptr, nullptr);
    const ChartSeries& s = chart.m_series[0];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.X(i), 3 * i);
        EXPECT_EQ(s.Y(i), 10 * (i + 1));
    }
}

TEST(ChartAccessors, TransformsApplyOnlyWhereGiven) {
    const double v[] = {4.0};
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    chart.AddSeries(1, v, v, 2, 1, 1, 1, 1, nullptr, nullptr);
    chart.AddSeries(
        1, v, v, 2, 1, 1, 1, 1, [](double x) { return std::sqrt(x); }, nullptr);
    EXPECT_EQ(chart.m_series[0].X(0), 4.0);
    EXPECT_EQ(chart.m_series[0].Y(0), 4.0);
    EXPECT_EQ(chart.m_series[1].X(0), 2.0);
    EXPECT_EQ(chart.m_series[1].Y(0), 4.0);
}

TEST(ChartSeriesTable, SeriesBeyondTheTableAreIgnored) {
    double v[kChartMaxSeries + 1];
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    for (int i = 0; i < kChartMaxSeries; ++i) {
        chart.AddSeries(1, &v[i], &v[i], i, 1, 1, 1, 1, nullptr, nullptr);
    }
    const ChartSeries last = chart.m_series[kChartMaxSeries - 1];
    chart.AddSeries(5, &v[kChartMaxSeries], &v[kChartMaxSeries], 99, 3, 3, 2, 2, nullptr, nullptr);
    EXPECT_EQ(chart.m_seriesCount, kChartMaxSeries);
    EXPECT_EQ(std::memcmp(&chart.m_series[kChartMaxSeries - 1], &last, sizeof last), 0);
}

TEST(ChartPixels, MappingTruncatesTowardZero) {
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    chart.m_xMin = 0;
    chart.m_xMax = 10;
    chart.m_originX = 100;
    chart.m_xScale = 10.5;
    chart.m_yMin = 0;
    chart.m_yMax = 10;
    chart.m_originY = 300;
    chart.m_yScale = 10.5;
    EXPECT_EQ(chart.XToPixel(1), 110);
    EXPECT_EQ(chart.YToPixel(1), 289);
}

struct TickCase {
    double dataMin, dataMax, step, first, last, finalMin, finalMax;
};

TEST(ChartTicks, RoundStepsAndWidenedRanges) {
    const TickCase cases[] = {
        {0, 10, 2, 0, 10, 0, 10},
        {0.3, 9.6, 2, 0, 10, 0, 10},
        {12.5, 87.3, 20, 20, 80, 12.5, 87.3},
        {1, 1000, 200, 0, 1000, 0, 1000},
        {0.001, 0.0123, 0.002, 0.002, 0.012, 0.001, 0.0123},
        {0, 0.9, 0.2, 0, 0.8, 0, 0.9},
        {5, 5, 2, 0, 10, -1, 11},
        {0, 0, 0.5, -1, 1, -1, 1},
        {-3, -3, 2, -6, 0, -7, 1},
    };
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    for (const auto& c : cases) {
        double min = c.dataMin;
        double max = c.dataMax;
        double first = 0;
        double last = 0;
        double step = 0;
        ASSERT_TRUE(PrepareChartRange(min, max));
        chart.ComputeTicks('x', 3, min, max, first, last, step);
        const double eps = c.step * 1e-9;
        SCOPED_TRACE(testing::Message() << c.dataMin << " to " << c.dataMax);
        EXPECT_NEAR(step, c.step, eps);
        EXPECT_NEAR(first, c.first, eps);
        EXPECT_NEAR(last, c.last, eps);
        EXPECT_NEAR(min, c.finalMin, eps);
        EXPECT_NEAR(max, c.finalMax, eps);
    }
}

TEST(ChartTicks, ExtentIsLargestLabelPlusSix) {
    CRecordingSurface dc; // 7 units a character, 14 high
    CChart chart(dc, {0, 0, 570, 390});
    double min = 0;
    double max = 1000;
    double first, last, step;
    EXPECT_EQ(chart.ComputeTicks('y', 3, min, max, first, last, step), 4 * 7 + 6); // "1000"
    EXPECT_EQ(chart.ComputeTicks('x', 3, min, max, first, last, step), 14 + 6);
}

TEST(ChartTicks, RemainderNearZeroIsLabelledZeroWhateverTheLocale) {
    // A locale with a decimal comma must not leak into the labels.
    const bool comma = UseCommaLocale();
    const double v[] = {-0.6, 0.6};
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    chart.AddSeries(2, v, v, 2, 1, 1, 1, 1, nullptr, nullptr);
    ASSERT_EQ(chart.Draw(), 1);
    UseCLocale();
    const std::vector<std::string> labels = {"-0.6", "-0.4", "-0.2", "0", "0.2", "0.4", "0.6"};
    std::vector<std::string> both = labels;
    both.insert(both.end(), labels.begin(), labels.end());
    EXPECT_EQ(dc.texts, both);
    EXPECT_EQ(FormatChartNumber(1e6), "1e+06");
    EXPECT_EQ(FormatChartNumber(0.0001), "0.0001");
    EXPECT_EQ(FormatChartNumber(123456789.0), "1.23457e+08");
    if (!comma) {
        GTEST_LOG_(INFO) << "no decimal-comma locale could be made; checked in the C locale";
    }
}

TEST(ChartDraw, NoSeriesTouchesNothing) {
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    EXPECT_EQ(chart.Draw(), 0);
    EXPECT_TRUE(dc.calls.empty());
}

TEST(ChartDraw, GivesBackPenBrushAndFontEvenWhenTheAreaIsTooSmall) {
    const double v[] = {1, 2, 3};
    for (const ChartRect rect : {ChartRect{0, 0, 570, 390}, ChartRect{0, 0, 40, 40}}) {
        CRecordingSurface dc;
        const CRecordingSurface before;
        CChart chart(dc, rect);
        chart.AddSeries(3, v, v, 10, 1, 1, 1, 1, nullptr, nullptr);
        const int result = chart.Draw();
        EXPECT_EQ(result, rect.right == 570 ? 1 : 0);
        EXPECT_EQ(dc.m_pen, before.m_pen);
        EXPECT_EQ(dc.m_brush, before.m_brush);
        EXPECT_EQ(dc.m_font, before.m_font);
        if (result == 0) {
            // Only the background: no frame, tick, label or marker.
            EXPECT_EQ(dc.Count("region"), 1);
            EXPECT_EQ(dc.Count("rect") + dc.Count("line") + dc.Count("text"), 0);
        }
    }
}

TEST(ChartDraw, MarkersAndLinesByStyle) {
    const double x[] = {1, 2, 3};
    const double y[] = {3, 1, 2};
    struct Case {
        int style;
        int pixels, ellipses, rects, lines;
    } cases[] = {
        {0, 3, 0, 0, 0},  {1, 0, 3, 0, 0},  {2, 0, 0, 3, 0},  {3, 0, 0, 0, 12},
        {4, 0, 0, 0, 6},  {5, 3, 0, 0, 0},  {7, 3, 0, 0, 0},  {8, 3, 0, 0, 2},
        {10, 0, 0, 3, 2}, {12, 0, 0, 0, 8}, {-6, 0, 0, 3, 0},
    };
    for (const auto& c : cases) {
        CRecordingSurface dc;
        CChart chart(dc, {0, 0, 570, 390});
        chart.AddSeries(3, x, y, c.style, 1, 1, 1, 1, nullptr, nullptr);
        ASSERT_EQ(chart.Draw(), 1);
        const auto calls = SeriesCalls(dc);
        SCOPED_TRACE(testing::Message() << "style " << c.style);
        EXPECT_EQ(CountOp(calls, "pixel"), c.pixels);
        EXPECT_EQ(CountOp(calls, "ellipse"), c.ellipses);
        EXPECT_EQ(CountOp(calls, "rect"), c.rects);
        EXPECT_EQ(CountOp(calls, "line"), c.lines);
    }
}

TEST(ChartDraw, ScaleFourFromAThousandUnitsWide) {
    const double v[] = {5};
    struct Case {
        int width, font, square;
    } cases[] = {{999, 12, 3}, {1000, 48, 9}};
    for (const auto& c : cases) {
        CRecordingSurface dc;
        CChart chart(dc, {0, 0, c.width, 600});
        chart.AddSeries(1, v, v, 2, 1, 1, 1, 1, nullptr, nullptr);
        ASSERT_EQ(chart.Draw(), 1);
        EXPECT_EQ(chart.m_scale, c.font / 12);
        EXPECT_EQ(dc.Count("font " + std::to_string(c.font)), 1);
        const auto calls = SeriesCalls(dc);
        ASSERT_EQ(calls.size(), 2u) << "one square, one move";
        int l, t, r, b;
        ASSERT_EQ(std::sscanf(calls[0].c_str(), "rect %d %d %d %d", &l, &t, &r, &b), 4);
        EXPECT_EQ(r - l, c.square);
        EXPECT_EQ(b - t, c.square);
    }
}

TEST(ChartDraw, SeriesShareAxesAndDrawInOrder) {
    double x[10];
    double y[10];
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    for (int i = 0; i < 10; ++i) {
        x[i] = i * 10.0;
        y[i] = 100.0 - i;
        chart.AddSeries(1, &x[i], &y[i], 2, 1, 1, 1, 1, nullptr, nullptr);
    }
    ASSERT_EQ(chart.Draw(), 1);
    EXPECT_LE(chart.m_xMin, 0);
    EXPECT_GE(chart.m_xMax, 90);
    EXPECT_LE(chart.m_yMin, 91);
    EXPECT_GE(chart.m_yMax, 100);
    int lastLeft = -1;
    int squares = 0;
    for (const auto& c : SeriesCalls(dc)) {
        int l, t, r, b;
        if (std::sscanf(c.c_str(), "rect %d %d %d %d", &l, &t, &r, &b) == 4) {
            EXPECT_GT(l, lastLeft);
            lastLeft = l;
            ++squares;
        }
    }
    EXPECT_EQ(squares, 10);
}

struct OddCase {
    const char* name;
    std::vector<double> values; // used for both X and Y
    int result;
    int rects; // frame and square markers
    bool labelled;
};

// Ranges the tick step cannot walk, and values that are not numbers: every draw must end,
// skip what has no pixel and keep the rest readable.
TEST(ChartDraw, OddRangesAndValuesAlwaysEnd) {
    const double one = 1.0;
    const double big = 1e300;
    const OddCase cases[] = {
        {"few ulps", {one, std::nextafter(one, 2.0), std::nextafter(one, 0.0)}, 1, 4, true},
        {"few ulps large", {big, std::nextafter(big, kInf)}, 1, 3, true},
        {"infinite point", {0, kInf, 10, -kInf}, 1, 3, true},
        {"NaN first", {kNaN, 0, 10}, 1, 3, true},
        {"NaN inside", {0, kNaN, 10}, 1, 3, true},
        {"nothing finite", {kNaN, kInf, -kInf}, 1, 1, false},
        {"subnormal span", {0, 5e-324}, 1, 3, true},
        {"span overflows", {-1.7e308, 1.7e308}, 0, 0, false},
        {"widening overflows", {1.7e308}, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingSurface dc;
        CChart chart(dc, {0, 0, 570, 390});
        chart.AddSeries(static_cast<int>(c.values.size()), c.values.data(), c.values.data(), 2, 1,
                        1, 1, 1, nullptr, nullptr);
        int result = -1;
        ASSERT_TRUE(FinishesWithin([&] { result = chart.Draw(); }, std::chrono::seconds(20)));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(dc.Count("rect"), c.rects);
        EXPECT_EQ(!dc.texts.empty(), c.labelled);
        EXPECT_LE(dc.texts.size(), 20u);
        if (c.labelled) {
            EXPECT_TRUE(std::isfinite(chart.m_xMin) && std::isfinite(chart.m_xMax));
            EXPECT_LT(chart.m_xMin, chart.m_xMax);
        }
    }
}

TEST(ChartDraw, NoFinitePointDrawsBackgroundAndFrameOnly) {
    const double v[] = {kNaN, kInf};
    CRecordingSurface dc;
    CChart chart(dc, {10, 20, 580, 410});
    chart.AddSeries(2, v, v, 10, 1, 1, 1, 1, nullptr, nullptr);
    ASSERT_EQ(chart.Draw(), 1);
    EXPECT_EQ(dc.Count("region 7 17 584 415"), 1);
    EXPECT_EQ(dc.Count("rect"), 1);
    EXPECT_EQ(dc.Count("rect 10 20 581 411"), 1);
    EXPECT_EQ(dc.Count("line") + dc.Count("text") + dc.Count("pixel"), 0);
}

TEST(ChartDraw, NotANumberBreaksTheLine) {
    const double x[] = {1, 2, 3, 4};
    const double y[] = {1, kNaN, 3, 4};
    CRecordingSurface dc;
    CChart chart(dc, {0, 0, 570, 390});
    chart.AddSeries(4, x, y, 8, 1, 1, 1, 1, nullptr, nullptr);
    ASSERT_EQ(chart.Draw(), 1);
    // Points 0 and 2 start afresh; only 2 to 3 is joined.
    EXPECT_EQ(CountOp(SeriesCalls(dc), "line"), 1);
    EXPECT_EQ(CountOp(SeriesCalls(dc), "pixel"), 3);
}

} // namespace
