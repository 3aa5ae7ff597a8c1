// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowAnalysis.h"

#include <span>
#include <string>
#include <vector>

// The mean flow curve of replicate runs. Each run is split at its largest D as the plot splits
// it. The up-curves share a grid of evenly spaced D over the span every run's up-curve covers
// (from the largest of their smallest D to the smallest of their largest D, so no curve is
// extended beyond what it measured); at each grid D a run's tau is read by StressAt (linear
// between its nearest valid readings), and the curve's tau is the mean of the runs'. The
// down-curves the same, when every run has one. Readings out of range take no part.
struct MeanCurve {
    // The up-curve's grid D ascending, then the down-curve's descending: one line around the
    // loop, as the runs were measured.
    std::vector<double> d, tau;
    int upPoints = 0; // the first upPoints belong to the up-curve
    int runs = 0;
    // Why there is no curve, or no down-curve; empty when both are there.
    std::string note;
};

inline constexpr int kMeanCurvePoints = 41;

MeanCurve MeanFlowCurve(std::span<const FlowSamples> runs, int points = kMeanCurvePoints);
