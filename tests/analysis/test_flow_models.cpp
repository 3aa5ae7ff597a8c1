// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlowAnalysis.h"
#include "ReferenceFits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A reading cut off by the range, as run control flags it.
constexpr std::uint8_t kCutOff = 1;

// Every fit either succeeds with usable numbers or says why not: the form and the JSON output
// show what comes back, and a NaN there reads as a number to a script.
void ExpectUsable(const ModelFit& fit) {
    SCOPED_TRACE(fit.Name());
    if (!fit.ok) {
        EXPECT_FALSE(fit.failure.empty());
        return;
    }
    for (int j = 0; j < fit.ParameterCount(); ++j) {
        EXPECT_TRUE(std::isfinite(fit.parameters[j].value)) << j;
        EXPECT_GE(fit.parameters[j].value, 0.0) << j;
        if (fit.parameters[j].stdError) {
            EXPECT_TRUE(std::isfinite(*fit.parameters[j].stdError)) << j;
        }
    }
    EXPECT_TRUE(std::isfinite(fit.rmse));
    EXPECT_TRUE(std::isfinite(fit.aicc));
    if (fit.r2) {
        EXPECT_TRUE(std::isfinite(*fit.r2));
    }
}

// --- Independent reference: SciPy's bounded least squares on the same points ---------------

struct ReferenceCase {
    const char* name;
    const double* d;
    const double* tau;
    std::size_t count;
    FlowModel model;
    reference::Reference expected;
    FitObjective objective = FitObjective::Absolute;
    // Parameters agree to 1e-3 of their own size, not of max(1, size): a small eta_inf must
    // match as closely as a large eta0.
    bool relativeTolerance = false;
};

#define REFERENCE_SET(set)                                                                         \
    {#set "Newton",          reference::k##set##D,                                                 \
     reference::k##set##Tau, std::size(reference::k##set##D),                                      \
     FlowModel::Newton,      reference::k##set##Newton},                                           \
        {#set "PowerLaw",        reference::k##set##D,                                             \
         reference::k##set##Tau, std::size(reference::k##set##D),                                  \
         FlowModel::PowerLaw,    reference::k##set##PowerLaw},                                     \
        {#set "Bingham",         reference::k##set##D,                                             \
         reference::k##set##Tau, std::size(reference::k##set##D),                                  \
         FlowModel::Bingham,     reference::k##set##Bingham},                                      \
        {#set "Casson",          reference::k##set##D,                                             \
         reference::k##set##Tau, std::size(reference::k##set##D),                                  \
         FlowModel::Casson,      reference::k##set##Casson},                                       \
    {                                                                                              \
#set "HerschelBulkley", reference::k##set##D, reference::k##set##Tau,                      \
            std::size(reference::k##set##D), FlowModel::HerschelBulkley,                           \
            reference::k##set##HerschelBulkley                                                     \
    }

// A case of the newer references: the data set, the model and the objective.
#define REFERENCE_CASE(set, model, suffix, objective)                                              \
    ReferenceCase {                                                                                \
#set #model #suffix, reference::k##set##D, reference::k##set##Tau,                         \
            std::size(reference::k##set##D), FlowModel::model, reference::k##set##model##suffix,   \
            FitObjective::objective, true                                                          \
    }
#define RELATIVE_SET(set)                                                                          \
    REFERENCE_CASE(set, Newton, Relative, Relative),                                               \
        REFERENCE_CASE(set, PowerLaw, Relative, Relative),                                         \
        REFERENCE_CASE(set, Bingham, Relative, Relative),                                          \
        REFERENCE_CASE(set, Casson, Relative, Relative),                                           \
        REFERENCE_CASE(set, HerschelBulkley, Relative, Relative)
#define CURVE_MODEL(set, model)                                                                    \
    REFERENCE_CASE(set, model, , Absolute), REFERENCE_CASE(set, model, Relative, Relative)
#define CURVE_SET(set)                                                                             \
    CURVE_MODEL(set, Cross), CURVE_MODEL(set, Carreau), CURVE_MODEL(set, CarreauYasuda),           \
        CURVE_MODEL(set, Sisko)

const ReferenceCase kReferenceCases[] = {
    REFERENCE_SET(HbLoop),         REFERENCE_SET(Newtonian), REFERENCE_SET(ShearThinning),
    RELATIVE_SET(HbLoop),          RELATIVE_SET(Newtonian),  RELATIVE_SET(ShearThinning),
    CURVE_SET(CrossCurve),         CURVE_SET(CarreauCurve),  CURVE_SET(CarreauYasudaCurve),
    CURVE_MODEL(SiskoCurve, Sisko)};

// Names instead of bytes in test listings.
void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceFit : public ::testing::TestWithParam<ReferenceCase> {};

// Guards a solver stopping early or in a worse local minimum, a bound handled by clipping
// instead of refitting, and R² computed over other points than the fit used (the loop's point
// at rest and its down-curve must not count).
TEST_P(ReferenceFit, ResidualSumNoWorseAndSameR2) {
    const ReferenceCase& c = GetParam();
    FlowAnalysisRequest request;
    request.models = {c.model};
    request.objective = c.objective;
    const FlowAnalysis analysis = AnalyseFlowCurve({c.d, c.count}, {c.tau, c.count}, request);
    ASSERT_EQ(analysis.fits.size(), 1u);
    const ModelFit& fit = analysis.fits[0];
    ASSERT_TRUE(fit.ok) << fit.failure;
    ExpectUsable(fit);
    EXPECT_LE(fit.ssRes, c.expected.ssRes * (1.0 + 1e-9));
    ASSERT_TRUE(fit.r2);
    // R² is of tau, which a relative fit does not minimise: it moves with the parameters to
    // first order there.
    EXPECT_NEAR(*fit.r2, c.expected.r2, c.objective == FitObjective::Relative ? 1e-5 : 1e-6);
    // Where the optimum is well determined the parameters are the same ones, and a parameter
    // the reference leaves at 0 is reported at its bound.
    for (int j = 0; j < fit.ParameterCount(); ++j) {
        const double size = std::fabs(c.expected.parameters[j]);
        EXPECT_NEAR(fit.parameters[j].value, c.expected.parameters[j],
                    c.relativeTolerance ? std::max(1e-3 * size, 1e-12) : 1e-3 * std::max(1.0, size))
            << FlowParameterKey(c.model, j);
        if (size < 1e-12) {
            EXPECT_TRUE(fit.parameters[j].atBound) << FlowParameterKey(c.model, j);
        }
    }
}

// Cut-off readings once entered the fits at their converted value (tau = -3.19 Pa), and a cut-off
// D at the range's top moved the turn of the loop. With them flagged, every model gives SciPy's
// parameters for the points without them, and the analysis counts them.
TEST_P(ReferenceFit, CutOffReadingsLeftOutAndCounted) {
    const ReferenceCase& c = GetParam();
    std::vector<double> d(c.d, c.d + c.count), tau(c.tau, c.tau + c.count);
    std::vector<std::uint8_t> flags(c.count, 0);
    const auto insert = [&](std::size_t at, double dv, double tv, std::uint8_t flag) {
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), dv);
        tau.insert(tau.begin() + static_cast<std::ptrdiff_t>(at), tv);
        flags.insert(flags.begin() + static_cast<std::ptrdiff_t>(at), flag);
    };
    insert(3, d[3], -3.186386899030234, kCutOff);
    insert(5, 10 * d.back() + 1000, tau[5], 2);
    insert(d.size(), d.back(), -3.186386899030234, kCutOff | 2);
    FlowAnalysisRequest request;
    request.models = {c.model};
    request.objective = c.objective;
    const FlowAnalysis analysis = AnalyseFlowCurve(FlowSamples{d, tau, flags}, request);
    EXPECT_EQ(analysis.outOfRange, 3);
    EXPECT_EQ(analysis.points, static_cast<int>(c.count) + 3);
    const ModelFit& fit = analysis.fits.at(0);
    ASSERT_TRUE(fit.ok) << fit.failure;
    EXPECT_LE(fit.ssRes, c.expected.ssRes * (1.0 + 1e-9));
    for (int j = 0; j < fit.ParameterCount(); ++j) {
        const double size = std::fabs(c.expected.parameters[j]);
        EXPECT_NEAR(fit.parameters[j].value, c.expected.parameters[j],
                    c.relativeTolerance ? std::max(1e-3 * size, 1e-12) : 1e-3 * std::max(1.0, size))
            << FlowParameterKey(c.model, j);
    }
}

INSTANTIATE_TEST_SUITE_P(Scipy, ReferenceFit, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Data the models cannot or can barely describe -------------------------------------------

struct Points {
    std::vector<double> d, tau;
};

template <class F> Points Make(std::vector<double> d, F f) {
    Points p{std::move(d), {}};
    for (double x : p.d) {
        p.tau.push_back(f(x));
    }
    return p;
}

std::vector<double> Ramp(int n, double from, double to) {
    std::vector<double> d;
    for (int i = 0; i < n; ++i) {
        d.push_back(from + (to - from) * i / (n - 1));
    }
    return d;
}

struct DegenerateCase {
    const char* name;
    Points points;
    // Which of newton, power-law, bingham, casson, herschel-bulkley must fit.
    std::array<bool, 5> fits;
    // Which of cross, carreau, carreau-yasuda, sisko must fit.
    std::array<bool, 4> curveFits{};
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<DegenerateCase> DegenerateCases() {
    return {
        {"Empty", {}, {false, false, false, false, false}},
        // One point more than a one-parameter model needs; too few for the others.
        {"ThreePoints",
         Make({1, 2, 3}, [](double d) { return 2 * d + 1; }),
         {true, false, false, false, false}},
        {"AllAtOneShearRate",
         Make(std::vector<double>(10, 5.0), [](double) { return 12.0; }),
         {true, false, false, false, false}},
        // Exact data: SSres is 0, AICc must not become -inf or NaN.
        {"ExactNewtonian",
         Make(Ramp(12, 1, 100), [](double d) { return 2 * d; }),
         {true, true, true, true, true},
         {true, true, true, true}},
        {"ExactShearThinningNoYield",
         Make(Ramp(12, 1, 100), [](double d) { return 3 * std::sqrt(d); }),
         {true, true, true, true, true},
         {true, true, true, true}},
        // SStot is 0: R² does not exist. A viscosity falling as 1/D has no plateau to fit.
        {"ConstantStress",
         Make(Ramp(8, 1, 50), [](double) { return 7.0; }),
         {true, true, true, true, true},
         {false, false, false, true}},
        // Every free optimum is negative: the parameters go to their bound 0. With both
        // viscosities 0 the shape of a viscosity curve is undetermined.
        {"NegativeStress",
         Make(Ramp(8, 1, 50), [](double d) { return -1 - d; }),
         {true, true, true, true, true},
         {false, false, false, true}},
        // Stress falling with D pushes n and the viscosities below 0.
        {"FallingStress",
         Make(Ramp(8, 1, 50), [](double d) { return 100 - d; }),
         {true, true, true, true, true},
         {true, false, false, true}},
        {"LargeNumbers",
         Make(Ramp(30, 1, 1e4), [](double d) { return 5e4 + 300 * std::pow(d, 0.7); }),
         {true, true, true, true, true},
         {true, true, true, true}},
        // Points at rest or unreadable are left out; what remains is too few.
        {"OnlyRestAndNaN",
         {{0, -1, kNaN, 2, 0}, {1, 2, 3, kNaN, 4}},
         {false, false, false, false, false}},
    };
}

void PrintTo(const DegenerateCase& c, std::ostream* os) {
    *os << c.name;
}

class Degenerate : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(Degenerate, EndsWithAFitOrAReason) {
    const DegenerateCase& c = GetParam();
    FlowAnalysisRequest request;
    request.segment = Segment::All;
    const FlowAnalysis analysis = AnalyseFlowCurve(c.points.d, c.points.tau, request);
    ASSERT_EQ(analysis.fits.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        const ModelFit& fit = analysis.fits[i];
        EXPECT_EQ(fit.ok, i < 5 ? c.fits[i] : c.curveFits[i - 5])
            << fit.Name() << ": " << fit.failure;
        ExpectUsable(fit);
    }
    EXPECT_EQ(analysis.best.has_value(), c.fits[0]);
    // A loop area is a number or absent with its reason, never NaN.
    EXPECT_TRUE(analysis.loop.area ? std::isfinite(*analysis.loop.area)
                                   : !analysis.loop.noLoop.empty());
}

// Casson is solved in square roots: a root that fits these points squares to a viscosity beyond
// the largest double, and the fit reported "ok" with eta_c = inf.
TEST(Degenerate, CassonViscosityBeyondDoublesIsNoFit) {
    std::vector<double> d, tau;
    for (int i = 1; i <= 8; ++i) {
        d.push_back(1e-300 * i);
        tau.push_back(1e10 * i + 1e9 * (i % 3));
    }
    FlowAnalysisRequest request;
    request.models = {FlowModel::Casson};
    const ModelFit fit = AnalyseFlowCurve(d, tau, request).fits.at(0);
    ExpectUsable(fit);
    EXPECT_FALSE(fit.ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, Degenerate, ::testing::ValuesIn(DegenerateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

const ModelFit& FitOf(const FlowAnalysis& a, FlowModel model) {
    const ModelFit* fit = a.Find(model);
    EXPECT_NE(fit, nullptr);
    return *fit;
}

// The richer models must fall back to the simpler ones they contain, and the criterion must
// then prefer the simpler one, even on exact data where every SSres is 0.
TEST(FlowModels, ExactDataRecoversParametersAndPrefersTheSimplerModel) {
    const Points newtonian = Make(Ramp(12, 1, 100), [](double d) { return 2 * d; });
    FlowAnalysis a = AnalyseFlowCurve(newtonian.d, newtonian.tau);
    const ModelFit& hb = FitOf(a, FlowModel::HerschelBulkley);
    EXPECT_NEAR(hb.parameters[0].value, 0.0, 1e-6);
    EXPECT_NEAR(hb.parameters[1].value, 2.0, 1e-6);
    EXPECT_NEAR(hb.parameters[2].value, 1.0, 1e-6);
    EXPECT_EQ(a.best, FlowModel::Newton);

    const Points thinning = Make(Ramp(12, 1, 100), [](double d) { return 3 * std::pow(d, 0.5); });
    a = AnalyseFlowCurve(thinning.d, thinning.tau);
    const ModelFit& hb2 = FitOf(a, FlowModel::HerschelBulkley);
    EXPECT_NEAR(hb2.parameters[0].value, 0.0, 1e-6);
    EXPECT_NEAR(hb2.parameters[1].value, 3.0, 1e-6);
    EXPECT_NEAR(hb2.parameters[2].value, 0.5, 1e-6);
    EXPECT_EQ(a.best, FlowModel::PowerLaw);
    EXPECT_EQ(FitOf(a, FlowModel::Casson).parameters[0].stdError.has_value(),
              FitOf(a, FlowModel::Casson).parameters[0].value > 0.0);

    const Points plastic = Make(Ramp(12, 1, 100), [](double d) {
        const double s = std::sqrt(4.0) + std::sqrt(0.5 * d);
        return s * s;
    });
    a = AnalyseFlowCurve(plastic.d, plastic.tau);
    const ModelFit& casson = FitOf(a, FlowModel::Casson);
    EXPECT_NEAR(casson.parameters[0].value, 4.0, 1e-6);
    EXPECT_NEAR(casson.parameters[1].value, 0.5, 1e-6);
    EXPECT_EQ(a.best, FlowModel::Casson);
    const std::optional<YieldStress> yield = YieldStressOf(a);
    ASSERT_TRUE(yield);
    EXPECT_EQ(yield->model, FlowModel::Casson);
    EXPECT_NEAR(yield->value, 4.0, 1e-6);
}

// A parameter held at its bound is not estimated: it gets no standard error, the others do.
TEST(FlowModels, ParameterAtBoundHasNoStandardError) {
    const Points falling = Make(Ramp(8, 1, 50), [](double d) { return 100 - d; });
    FlowAnalysisRequest request;
    request.models = {FlowModel::Bingham};
    const ModelFit fit = AnalyseFlowCurve(falling.d, falling.tau, request).fits[0];
    ASSERT_TRUE(fit.ok);
    EXPECT_EQ(fit.parameters[1].value, 0.0);
    EXPECT_FALSE(fit.parameters[1].stdError);
    EXPECT_TRUE(fit.parameters[1].atBound);
    EXPECT_FALSE(fit.parameters[0].atBound);
    EXPECT_NEAR(fit.parameters[0].value, 100 - 25.5, 1e-9); // the mean of tau
    ASSERT_TRUE(fit.parameters[0].stdError);
    EXPECT_GT(*fit.parameters[0].stdError, 0.0);
}

// Standard errors against the textbook formula for a straight line, so a missing scale (residual
// variance, column scaling) shows.
TEST(FlowModels, BinghamStandardErrorsMatchTheLineFormula) {
    const std::vector<double> d{1, 2, 3, 4, 5, 6};
    const std::vector<double> tau{3.1, 4.9, 7.2, 8.8, 11.1, 13.0};
    FlowAnalysisRequest request;
    request.models = {FlowModel::Bingham};
    const ModelFit fit = AnalyseFlowCurve(d, tau, request).fits[0];
    ASSERT_TRUE(fit.ok);
    const double n = 6, mx = 3.5, sxx = 17.5;
    const double s2 = fit.ssRes / (n - 2);
    EXPECT_NEAR(*fit.parameters[1].stdError, std::sqrt(s2 / sxx), 1e-12);
    EXPECT_NEAR(*fit.parameters[0].stdError, std::sqrt(s2 * (1 / n + mx * mx / sxx)), 1e-12);
}

// --- Segments and the loop area ------------------------------------------------------------

// A trapezoid loop: up along tau = 1 + D from D = 0 to 10, down along tau = 1 + 0.4 D. The area
// between is 30 Pa/s, the area under the up-curve 60.
TEST(LoopArea, KnownPolygon) {
    const std::vector<double> d{0, 2.5, 5, 7.5, 10, 10, 7.5, 5, 2.5, 0};
    std::vector<double> tau, swapped;
    for (std::size_t i = 0; i < d.size(); ++i) {
        tau.push_back(i < 5 ? 1 + d[i] : 1 + 0.4 * d[i]);
        swapped.push_back(i < 5 ? 1 + 0.4 * d[i] : 1 + d[i]);
    }
    LoopArea loop = ComputeLoopArea(d, tau);
    ASSERT_TRUE(loop.area) << loop.noLoop;
    EXPECT_DOUBLE_EQ(*loop.area, 30.0);
    EXPECT_DOUBLE_EQ(loop.upArea, 60.0);
    ASSERT_TRUE(loop.percent);
    EXPECT_DOUBLE_EQ(*loop.percent, 50.0);
    EXPECT_TRUE(loop.hasDownCurve);

    // Down-curve above the up-curve (rheopexy): the sign turns, the size stays.
    loop = ComputeLoopArea(d, swapped);
    ASSERT_TRUE(loop.area);
    EXPECT_DOUBLE_EQ(*loop.area, -30.0);
}

// Each of these once printed a loop area that meant nothing: half a down-curve mid-run (76 %),
// a recovered run with two up points (-1418 %), an up-only run (the area under the curve as
// 100 %), a down-only run (-79,700 Pa/s), and a loop with a cut-off reading in it.
TEST(LoopArea, OnlyWhereThereIsALoop) {
    const std::vector<double> up{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto run = [](std::vector<double> d) {
        std::vector<double> tau;
        for (std::size_t i = 0; i < d.size(); ++i) {
            tau.push_back(2 + d[i] * (i <= 10 ? 1.0 : 0.5));
        }
        return std::pair{d, tau};
    };
    auto join = [&](std::vector<double> d) {
        std::vector<double> all = up;
        all.insert(all.end(), d.begin(), d.end());
        return all;
    };
    struct Row {
        const char* name;
        std::vector<double> d;
        std::vector<std::uint8_t> flags;
        const char* reason; // empty: a loop
    };
    std::vector<std::uint8_t> clipped(21, 0);
    clipped[14] = kCutOff;
    std::vector<std::uint8_t> clippedAtRest(22, 0);
    clippedAtRest[21] = kCutOff;
    const Row rows[] = {
        {"whole loop", join({9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), {}, ""},
        {"half a down-curve",
         join({9, 8, 7, 6, 5}),
         {},
         "the down-curve covers 50 % of the D range"},
        {"two up points",
         {4, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
         {},
         "too few points on the up-curve"},
        {"up only", up, {}, "no down-curve"},
        {"down only", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {}, "no up-curve"},
        {"cut off inside", join({9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), clipped,
         "1 out-of-range reading inside the loop"},
        {"cut off at rest after it", join({9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}), clippedAtRest, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [d, tau] = run(row.d);
        const FlowAnalysis a = AnalyseFlowCurve(FlowSamples{d, tau, row.flags});
        EXPECT_EQ(a.loop.noLoop, row.reason);
        EXPECT_EQ(a.loop.area.has_value(), std::string(row.reason).empty());
        EXPECT_EQ(a.loop.percent.has_value(), std::string(row.reason).empty());
    }
}

// The largest D belongs to both curves; the first of equal maxima ends the up-curve.
TEST(Segments, SplitAtLargestShearRate) {
    const std::vector<double> d{0, 4, 8, 8, 3, 1};
    struct Row {
        Segment segment;
        int first, last;
    };
    for (const Row row :
         {Row{Segment::Up, 0, 3}, Row{Segment::Down, 2, 6}, Row{Segment::All, 0, 6}}) {
        const IndexRange range = SegmentRange(d, row.segment);
        EXPECT_EQ(range.first, row.first) << SegmentName(row.segment);
        EXPECT_EQ(range.last, row.last) << SegmentName(row.segment);
    }
    EXPECT_EQ(SegmentRange({}, Segment::Up).Size(), 0);
}

// The down-curve is fitted on its own points: a loop whose two branches follow two different
// lines gives each line back.
TEST(Segments, FitsUseOnlyTheirSegment) {
    const std::vector<double> d{1, 2, 3, 4, 5, 4, 3, 2, 1};
    std::vector<double> tau;
    for (std::size_t i = 0; i < d.size(); ++i) {
        tau.push_back(i <= 4 ? 10 + d[i] : 5 + 2 * d[i]);
    }
    // The peak, tau 15 at D 5, lies on both lines.
    FlowAnalysisRequest request;
    request.models = {FlowModel::Bingham};
    request.segment = Segment::Down;
    const FlowAnalysis down = AnalyseFlowCurve(d, tau, request);
    EXPECT_EQ(down.fittedPoints, 5);
    EXPECT_NEAR(down.fits[0].parameters[0].value, 5.0, 1e-9);
    EXPECT_NEAR(down.fits[0].parameters[1].value, 2.0, 1e-9);
    request.segment = Segment::Up;
    const FlowAnalysis up = AnalyseFlowCurve(d, tau, request);
    EXPECT_NEAR(up.fits[0].parameters[0].value, 10.0, 1e-9);
    EXPECT_NEAR(up.fits[0].parameters[1].value, 1.0, 1e-9);
}

TEST(Segments, PointsAtRestAreLeftOutAndCounted) {
    const std::vector<double> d{0, 0, 1, 2, 3, 4, kNaN, 5};
    const std::vector<double> tau{1, 1, 3, 5, 7, 9, 10, 11};
    FlowAnalysisRequest request;
    request.segment = Segment::All;
    const FlowAnalysis a = AnalyseFlowCurve(d, tau, request);
    EXPECT_EQ(a.points, 8);
    EXPECT_EQ(a.fittedPoints, 5);
    EXPECT_EQ(a.leftOut, 3);
}

// The analytic Jacobian against central differences, for every model and both objectives: a
// wrong derivative still lets the solver wander near the optimum, but it stops early or in the
// wrong place, and the standard errors come from this matrix.
TEST(FlowModels, JacobianMatchesFiniteDifferences) {
    std::vector<double> d, tau;
    for (int i = 0; i < 12; ++i) {
        d.push_back(std::pow(10.0, -1.0 + 0.35 * i));
        tau.push_back(3.0 + 2.0 * std::pow(d.back(), 0.6));
    }
    // Parameters away from every bound and special value, in key order per model.
    const double parameters[kMaxFlowParameters]{1.7, 0.3, 0.8, 0.7, 0.45};
    for (FitObjective objective : {FitObjective::Absolute, FitObjective::Relative}) {
        FitPoints points(objective);
        points.Append(d, tau);
        const int m = points.Count();
        for (FlowModel model : kAllFlowModels) {
            SCOPED_TRACE(std::string(FlowModelName(model)) + " " + FitObjectiveName(objective));
            const int k = FlowParameterCount(model);
            std::vector<double> r(m), jac(static_cast<std::size_t>(k) * m), up(m), down(m);
            FlowResidualsAndJacobian(model, points, parameters, r.data(), jac.data());
            for (int j = 0; j < k; ++j) {
                double q[kMaxFlowParameters];
                std::copy(parameters, parameters + kMaxFlowParameters, q);
                const double h = 1e-6 * std::max(1.0, std::fabs(q[j]));
                q[j] = parameters[j] + h;
                FlowResidualsAndJacobian(model, points, q, up.data(), nullptr);
                q[j] = parameters[j] - h;
                FlowResidualsAndJacobian(model, points, q, down.data(), nullptr);
                for (int i = 0; i < m; ++i) {
                    const double numeric = (up[i] - down[i]) / (2 * h);
                    EXPECT_NEAR(jac[static_cast<std::size_t>(j) * m + i], numeric,
                                1e-6 * std::max(1.0, std::fabs(numeric)))
                        << FlowParameterKey(model, j) << " at D " << points.d[i];
                }
            }
        }
    }
}

// The fit range leaves the points outside it out of the fits, and counts them apart from the
// unusable ones; the loop area keeps every point.
TEST(Segments, FitRangeLeavesOutsidePointsOut) {
    // A line below D = 10, another above: each range gives its own line back.
    const std::vector<double> d{0, 1, 2, 5, 8, 10, 20, 30, 40, 50, kNaN};
    std::vector<double> tau;
    for (double x : d) {
        tau.push_back(x <= 10 ? 1 + x : 100 + 3 * x);
    }
    FlowAnalysisRequest request;
    request.models = {FlowModel::Bingham};
    request.segment = Segment::All;
    request.dMax = 10.0;
    FlowAnalysis a = AnalyseFlowCurve(d, tau, request);
    EXPECT_EQ(a.outsideRange, 4);
    EXPECT_EQ(a.leftOut, 2); // D = 0 and D not a number
    EXPECT_EQ(a.fittedPoints, 5);
    EXPECT_NEAR(a.fits[0].parameters[0].value, 1.0, 1e-9);
    EXPECT_NEAR(a.fits[0].parameters[1].value, 1.0, 1e-9);
    EXPECT_EQ(a.loop.area, ComputeLoopArea(d, tau).area);

    request.dMax.reset();
    request.dMin = 20.0; // inclusive; D = 0 now lies outside the range too
    a = AnalyseFlowCurve(d, tau, request);
    EXPECT_EQ(a.outsideRange, 6);
    EXPECT_EQ(a.leftOut, 1);
    EXPECT_EQ(a.fittedPoints, 4);
    EXPECT_NEAR(a.fits[0].parameters[0].value, 100.0, 1e-9);
    EXPECT_NEAR(a.fits[0].parameters[1].value, 3.0, 1e-9);
}

// Relative residuals weigh each point by 1/tau: a curve over decades is fitted at its small
// stresses too, and a point with tau <= 0 has no relative residual and is left out.
TEST(FlowModels, RelativeObjectiveFollowsTheSmallStresses) {
    // A power law with one reading 50 % high at the top: fitted absolute, that reading pulls
    // the whole curve; fitted relative, it counts as one point among twenty.
    std::vector<double> d, tau;
    for (int i = 0; i < 20; ++i) {
        d.push_back(std::pow(10.0, -1.0 + 4.0 * i / 19.0));
        tau.push_back(2.0 * std::pow(d.back(), 0.5) * (i == 19 ? 1.5 : 1.0));
    }
    d.push_back(50.0);
    tau.push_back(-1.0);
    FlowAnalysisRequest request;
    request.models = {FlowModel::PowerLaw};
    request.segment = Segment::All;
    const ModelFit absolute = AnalyseFlowCurve(d, tau, request).fits[0];
    request.objective = FitObjective::Relative;
    const FlowAnalysis relative = AnalyseFlowCurve(d, tau, request);
    EXPECT_EQ(relative.leftOut, 1);
    EXPECT_EQ(relative.fits[0].objective, FitObjective::Relative);
    ASSERT_TRUE(relative.fits[0].ok);
    EXPECT_NEAR(relative.fits[0].parameters[1].value, 0.5, 0.02);
    EXPECT_GT(std::fabs(absolute.parameters[1].value - 0.5), 0.05);
}

TEST(FlowModels, NamesRoundTrip) {
    for (FlowModel model : kAllFlowModels) {
        EXPECT_EQ(FlowModelFromName(FlowModelName(model)), model);
    }
    EXPECT_FALSE(FlowModelFromName("Newton"));
    EXPECT_EQ(SegmentFromName("down"), Segment::Down);
    EXPECT_EQ(FlowModelFromName("carreau-yasuda"), FlowModel::CarreauYasuda);
    EXPECT_EQ(FitObjectiveFromName("relative"), FitObjective::Relative);
    EXPECT_EQ(FitObjectiveFromName(FitObjectiveName(FitObjective::Absolute)),
              FitObjective::Absolute);
    EXPECT_FALSE(FitObjectiveFromName("weighted"));
    EXPECT_FALSE(SegmentFromName("best"));
}

} // namespace
