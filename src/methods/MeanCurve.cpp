// SPDX-License-Identifier: GPL-3.0-or-later
#include "MeanCurve.h"

#include "MethodResults.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

struct RunCurve {
    ValidSamples valid;
    IndexRange up, down;
};

// The segment's grid and mean tau; empty with the reason when the runs share no span of D.
bool MeanSegment(const std::vector<RunCurve>& curves, Segment segment, int points,
                 std::vector<double>& d, std::vector<double>& tau, std::string& why) {
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    for (const RunCurve& c : curves) {
        const IndexRange range = segment == Segment::Up ? c.up : c.down;
        double runLo = std::numeric_limits<double>::infinity();
        double runHi = -runLo;
        int finite = 0;
        for (int i = range.first; i < range.last; ++i) {
            const double x = c.valid.d[static_cast<std::size_t>(i)];
            if (std::isfinite(x) && std::isfinite(c.valid.tau[static_cast<std::size_t>(i)])) {
                runLo = std::min(runLo, x);
                runHi = std::max(runHi, x);
                ++finite;
            }
        }
        if (finite < 2) {
            why = segment == Segment::Up ? "a run has no up-curve" : "a run has no down-curve";
            return false;
        }
        lo = std::max(lo, runLo);
        hi = std::min(hi, runHi);
    }
    if (!(lo < hi)) {
        why = std::string("the runs' ") + (segment == Segment::Up ? "up" : "down") +
              "-curves share no range of D";
        return false;
    }
    for (int k = 0; k < points; ++k) {
        const double at = k == points - 1 ? hi : lo + (hi - lo) * k / (points - 1);
        double sum = 0.0;
        bool all = true;
        for (const RunCurve& c : curves) {
            std::string reason;
            const std::optional<double> t = StressAt(
                c.valid.d, c.valid.tau, segment == Segment::Up ? c.up : c.down, at, reason);
            if (!t) {
                all = false;
                break;
            }
            sum += *t;
        }
        if (all) {
            d.push_back(at);
            tau.push_back(sum / static_cast<double>(curves.size()));
        }
    }
    return true;
}

} // namespace

MeanCurve MeanFlowCurve(std::span<const FlowSamples> runs, int points) {
    MeanCurve mean;
    mean.runs = static_cast<int>(runs.size());
    if (runs.size() < 2) {
        mean.note = "a mean curve needs two runs or more";
        return mean;
    }
    points = std::max(points, 2);
    std::vector<RunCurve> curves;
    for (const FlowSamples& run : runs) {
        RunCurve c;
        c.valid = ValidSamplesOf(run);
        c.up = SegmentRange(c.valid.d, Segment::Up);
        c.down = SegmentRange(c.valid.d, Segment::Down);
        curves.push_back(std::move(c));
    }
    if (!MeanSegment(curves, Segment::Up, points, mean.d, mean.tau, mean.note)) {
        return mean;
    }
    mean.upPoints = static_cast<int>(mean.d.size());
    std::vector<double> downD, downTau;
    if (MeanSegment(curves, Segment::Down, points, downD, downTau, mean.note)) {
        mean.d.insert(mean.d.end(), downD.rbegin(), downD.rend());
        mean.tau.insert(mean.tau.end(), downTau.rbegin(), downTau.rend());
    }
    return mean;
}
