// SPDX-License-Identifier: GPL-3.0-or-later
// The mean curve of replicate runs. The runs here are straight lines in D, so linear reading
// between readings is exact and the mean at each D is the mean of the lines, worked out apart.
#include "MeanCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Curve {
    std::vector<double> d, tau;
    std::vector<std::uint8_t> flags;
    double a = 0, b = 0, b2 = 0, peak = 0;
    FlowSamples Samples() const { return {d, tau, flags}; }
    double Up(double x) const { return a + b * x; }
    // The down line leaves the turn where the up line reached it, at its own slope: a loop.
    double Down(double x) const { return Up(peak) + b2 * (x - peak); }
};

// Up from lo in steps of step while D <= hi, tau = a + b D; then back down at slope b2.
Curve Line(double lo, double hi, double step, double a, double b, double b2, bool down = true) {
    Curve r;
    r.a = a;
    r.b = b;
    r.b2 = b2;
    for (double x = lo; x <= hi + 1e-9; x += step) {
        r.d.push_back(x);
        r.tau.push_back(r.Up(x));
        r.peak = x;
    }
    if (down) {
        for (double x = r.peak - step; x >= lo - 1e-9; x -= step) {
            r.d.push_back(x);
            r.tau.push_back(r.Down(x));
        }
    }
    r.flags.assign(r.d.size(), 0);
    return r;
}

// The grid covers only the D every run measured, and each point is the mean of the runs there.
TEST(MeanCurve, MeanOfTheRunsOverTheSharedRangeOfD) {
    const std::vector<Curve> runs = {Line(0, 100, 10, 1, 0.5, 0.3), Line(10, 90, 5, 2, 0.7, 0.4),
                                     Line(5, 120, 7.5, 0, 0.6, 0.2)};
    std::vector<FlowSamples> samples;
    for (const Curve& r : runs) {
        samples.push_back(r.Samples());
    }
    const MeanCurve mean = MeanFlowCurve(samples, 9);
    EXPECT_TRUE(mean.note.empty()) << mean.note;
    ASSERT_EQ(mean.upPoints, 9);
    ASSERT_EQ(mean.d.size(), 18u);
    // The shared up-range: the largest smallest D (10) to the smallest largest D (90); the third
    // run's up-curve ends at 117.5, its down-curve runs from 110 down.
    EXPECT_DOUBLE_EQ(mean.d.front(), 10.0);
    EXPECT_DOUBLE_EQ(mean.d[8], 90.0);
    for (int i = 0; i < 9; ++i) {
        const double x = mean.d[static_cast<std::size_t>(i)];
        EXPECT_NEAR(mean.tau[static_cast<std::size_t>(i)],
                    (runs[0].Up(x) + runs[1].Up(x) + runs[2].Up(x)) / 3, 1e-12)
            << x;
    }
    // The down-curve after it, D descending, each run's own down line.
    EXPECT_GT(mean.d[9], mean.d[17]);
    for (int i = 9; i < 18; ++i) {
        const double x = mean.d[static_cast<std::size_t>(i)];
        EXPECT_NEAR(mean.tau[static_cast<std::size_t>(i)],
                    (runs[0].Down(x) + runs[1].Down(x) + runs[2].Down(x)) / 3, 1e-12)
            << x;
    }
}

// A reading the range cut off is the range's limit, not the liquid's: it must not pull the mean.
TEST(MeanCurve, OutOfRangeReadingTakesNoPart) {
    Curve a = Line(0, 100, 10, 1, 0.5, 0.3);
    const Curve b = Line(0, 100, 10, 2, 0.5, 0.3);
    a.tau[5] = 65535.0;
    a.flags[5] = 1;
    const std::vector<FlowSamples> samples = {a.Samples(), b.Samples()};
    const MeanCurve mean = MeanFlowCurve(samples, 11);
    ASSERT_EQ(mean.upPoints, 11);
    EXPECT_NEAR(mean.tau[5], (1 + 0.5 * 50 + 2 + 0.5 * 50) / 2, 1e-12);
}

// Without a down-curve in every run there is an up-curve only, and the note says why; runs that
// share no D, or a single run, give no curve and a reason rather than a made-up line.
TEST(MeanCurve, SaysWhyAPartIsMissing) {
    const Curve up = Line(0, 100, 10, 1, 0.5, 0.3, false);
    const Curve loop = Line(0, 100, 10, 1, 0.5, 0.3);
    std::vector<FlowSamples> samples = {up.Samples(), loop.Samples()};
    MeanCurve mean = MeanFlowCurve(samples);
    EXPECT_EQ(mean.upPoints, kMeanCurvePoints);
    EXPECT_EQ(static_cast<int>(mean.d.size()), kMeanCurvePoints);
    EXPECT_EQ(mean.note, "a run has no down-curve");

    const Curve low = Line(0, 10, 1, 1, 0.5, 0.3);
    const Curve high = Line(20, 30, 1, 1, 0.5, 0.3);
    samples = {low.Samples(), high.Samples()};
    mean = MeanFlowCurve(samples);
    EXPECT_TRUE(mean.d.empty());
    EXPECT_EQ(mean.note, "the runs' up-curves share no range of D");

    samples = {loop.Samples()};
    mean = MeanFlowCurve(samples);
    EXPECT_TRUE(mean.d.empty());
    EXPECT_FALSE(mean.note.empty());
}

} // namespace
