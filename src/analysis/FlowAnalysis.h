// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowModels.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Which points the models are fitted to. The run is split at the sample with the largest D; that
// sample belongs to both curves. Auto takes the run's own direction: the up-curve when the run
// has one, otherwise the down-curve (a sweep from high to low shear rate).
enum class Segment { Up, Down, All, Auto };

const char* SegmentName(Segment segment); // "up", "down", "all", "auto"
std::optional<Segment> SegmentFromName(std::string_view name);

// A run's samples as every result is computed from them: D, tau and each sample's out-of-range
// bits (kTauOutOfRange, kDOutOfRange). flags may be empty (no reading flagged) or as long as d.
// A flagged reading is the range's limit, not the liquid's value: it takes part in no result.
struct FlowSamples {
    std::span<const double> d;
    std::span<const double> tau;
    std::span<const std::uint8_t> flags;

    std::size_t Size() const { return std::min(d.size(), tau.size()); }
    bool Flagged(std::size_t i) const { return i < flags.size() && flags[i] != 0; }
};

// The samples with every flagged reading's D and tau replaced by NaN, which every result steps
// over; counted in outOfRange.
struct ValidSamples {
    std::vector<double> d, tau;
    int outOfRange = 0;
};
ValidSamples ValidSamplesOf(const FlowSamples& samples);

// The segment Auto stands for on these D values (NaN: not a valid sample); other segments as
// they are.
Segment ResolveSegment(std::span<const double> d, Segment segment);

// First and one-past-last index of the segment among count points; non-finite D never counts as
// the largest.
struct IndexRange {
    int first = 0, last = 0;
    int Size() const { return last - first; }
};
IndexRange SegmentRange(std::span<const double> d, Segment segment);

// A loop is measured only where it is one: the up-curve and the down-curve must each cover at
// least this share of the D range between the run's smallest valid D and its largest. Below it,
// the trapezoid sum closes the loop with a chord across the part that was never measured (half
// a down-curve mid-run gave 76 %), and at rest both curves meet near D = 0 anyway, so a tenth
// of the range is room enough for a curve that starts or ends a little above rest.
inline constexpr double kLoopSpanShare = 0.9;
// Fewer points on a curve do not trace it (two are a chord, not a curve).
inline constexpr int kLoopMinPoints = 3;

struct LoopArea {
    // The loop integral of tau dD by the trapezoid rule over all points in order, in Pa/s:
    // positive when the up-curve lies above the down-curve. Non-finite points are skipped.
    // Empty when the run has no loop; noLoop says why.
    std::optional<double> area;
    // The same sum over the up-curve alone: the area under it.
    double upArea = 0.0;
    // area relative to upArea in %; empty when there is no loop or no area under the up-curve.
    std::optional<double> percent;
    // The run has come down again (at least one point after the largest D).
    bool hasDownCurve = false;
    // Why there is no loop area ("no down-curve", "the down-curve covers 48 % of the D range"),
    // empty when there is one.
    std::string noLoop;
};
// Over the valid samples (flagged ones NaN); outOfRangeInside: flagged readings between the
// first and the last valid sample, which leave a hole in the loop.
LoopArea ComputeLoopArea(std::span<const double> d, std::span<const double> tau,
                         int outOfRangeInside = 0);

struct FlowAnalysisRequest {
    Segment segment = Segment::Auto;
    // The models to fit, in this order.
    std::vector<FlowModel> models{kAllFlowModels.begin(), kAllFlowModels.end()};
    FitObjective objective = FitObjective::Absolute;
    // The fit range in 1/s, both ends inclusive; points of the segment outside it are not
    // fitted. The loop area still uses every point.
    std::optional<double> dMin, dMax;
};

struct FlowAnalysis {
    int points = 0;       // all points given
    int fittedPoints = 0; // points of the segment the fits used
    int leftOut = 0;      // points of the segment left out: D <= 0 or not finite, or, fitted
                          // relative, tau <= 0
    int outsideRange = 0; // points of the segment outside the fit range
    // Out-of-range readings of the whole run: left out of the fits, the yield stress and the
    // loop area.
    int outOfRange = 0;
    Segment segment = Segment::Up; // the segment fitted (never Auto)
    FitObjective objective = FitObjective::Absolute;
    std::optional<double> dMin, dMax;
    // The smallest and the largest D the fits used; empty when no point was fitted.
    std::optional<std::pair<double, double>> fittedDRange;
    LoopArea loop;
    std::vector<ModelFit> fits;
    // Smallest AICc among the fits that succeeded.
    std::optional<FlowModel> best;

    const ModelFit* Find(FlowModel model) const;
};

// The whole analysis of one run. A pure function of its inputs with no shared state, so it may
// run on a worker thread over a copy of the points; it allocates only its own vectors.
FlowAnalysis AnalyseFlowCurve(const FlowSamples& samples, const FlowAnalysisRequest& request = {});
// The same with no reading flagged.
FlowAnalysis AnalyseFlowCurve(std::span<const double> d, std::span<const double> tau,
                              const FlowAnalysisRequest& request = {});

struct YieldStress {
    double value = 0.0; // Pa
    FlowModel model = FlowModel::Newton;
};
// The yield stress of the chosen model, or of the best one when none is chosen or the chosen one
// did not fit. A model without a yield term (newton, power-law) gives 0: the fluid flows at any
// stress. Empty when no model fitted.
std::optional<YieldStress> YieldStressOf(const FlowAnalysis& analysis,
                                         std::optional<FlowModel> chosen = std::nullopt);
