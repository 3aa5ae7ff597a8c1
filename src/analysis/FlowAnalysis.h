// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowModels.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Which points the models are fitted to. The run is split at the sample with the largest D; that
// sample belongs to both curves.
enum class Segment { Up, Down, All };

const char* SegmentName(Segment segment); // "up", "down", "all"
std::optional<Segment> SegmentFromName(std::string_view name);

// First and one-past-last index of the segment among count points; non-finite D never counts as
// the largest.
struct IndexRange {
    int first = 0, last = 0;
    int Size() const { return last - first; }
};
IndexRange SegmentRange(std::span<const double> d, Segment segment);

struct LoopArea {
    // The loop integral of tau dD by the trapezoid rule over all points in order, in Pa/s:
    // positive when the up-curve lies above the down-curve. Non-finite points are skipped.
    double area = 0.0;
    // The same sum over the up-curve alone: the area under it.
    double upArea = 0.0;
    // area relative to upArea in %; empty when there is no area under the up-curve.
    std::optional<double> percent;
    // The run has come down again (at least one point after the largest D).
    bool hasDownCurve = false;
};
LoopArea ComputeLoopArea(std::span<const double> d, std::span<const double> tau);

struct FlowAnalysisRequest {
    Segment segment = Segment::Up;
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
    Segment segment = Segment::Up;
    FitObjective objective = FitObjective::Absolute;
    std::optional<double> dMin, dMax;
    LoopArea loop;
    std::vector<ModelFit> fits;
    // Smallest AICc among the fits that succeeded.
    std::optional<FlowModel> best;

    const ModelFit* Find(FlowModel model) const;
};

// The whole analysis of one run. A pure function of its inputs with no shared state, so it may
// run on a worker thread over a copy of the points; it allocates only its own vectors.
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
