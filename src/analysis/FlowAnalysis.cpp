// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlowAnalysis.h"

#include <cmath>

namespace {

constexpr const char* kSegmentNames[] = {"up", "down", "all"};

int IndexOfLargestD(std::span<const double> d) {
    int peak = -1;
    for (int i = 0; i < static_cast<int>(d.size()); ++i) {
        if (std::isfinite(d[i]) && (peak < 0 || d[i] > d[peak])) {
            peak = i;
        }
    }
    return peak;
}

// Trapezoids between consecutive finite points of [first, last).
double Trapezoids(std::span<const double> d, std::span<const double> tau, int first, int last) {
    double sum = 0.0;
    int previous = -1;
    for (int i = first; i < last; ++i) {
        if (!std::isfinite(d[i]) || !std::isfinite(tau[i])) {
            continue;
        }
        if (previous >= 0) {
            sum += 0.5 * (tau[previous] + tau[i]) * (d[i] - d[previous]);
        }
        previous = i;
    }
    return sum;
}

} // namespace

const char* SegmentName(Segment segment) {
    return kSegmentNames[static_cast<int>(segment)];
}

std::optional<Segment> SegmentFromName(std::string_view name) {
    for (Segment s : {Segment::Up, Segment::Down, Segment::All}) {
        if (name == SegmentName(s)) {
            return s;
        }
    }
    return std::nullopt;
}

IndexRange SegmentRange(std::span<const double> d, Segment segment) {
    const int count = static_cast<int>(d.size());
    const int peak = IndexOfLargestD(d);
    if (segment == Segment::All || peak < 0) {
        return {0, segment == Segment::All ? count : 0};
    }
    return segment == Segment::Up ? IndexRange{0, peak + 1} : IndexRange{peak, count};
}

LoopArea ComputeLoopArea(std::span<const double> d, std::span<const double> tau) {
    LoopArea loop;
    const int count = static_cast<int>(std::min(d.size(), tau.size()));
    d = d.first(count);
    tau = tau.first(count);
    const IndexRange up = SegmentRange(d, Segment::Up);
    loop.area = Trapezoids(d, tau, 0, count);
    loop.upArea = Trapezoids(d, tau, up.first, up.last);
    loop.hasDownCurve = up.last < count;
    if (loop.upArea > 0.0) {
        loop.percent = 100.0 * loop.area / loop.upArea;
    }
    return loop;
}

const ModelFit* FlowAnalysis::Find(FlowModel model) const {
    for (const ModelFit& fit : fits) {
        if (fit.model == model) {
            return &fit;
        }
    }
    return nullptr;
}

FlowAnalysis AnalyseFlowCurve(std::span<const double> d, std::span<const double> tau,
                              const FlowAnalysisRequest& request) {
    FlowAnalysis analysis;
    const std::size_t count = std::min(d.size(), tau.size());
    d = d.first(count);
    tau = tau.first(count);
    analysis.points = static_cast<int>(count);
    analysis.segment = request.segment;
    analysis.objective = request.objective;
    analysis.dMin = request.dMin;
    analysis.dMax = request.dMax;
    analysis.loop = ComputeLoopArea(d, tau);

    const IndexRange range = SegmentRange(d, request.segment);
    FitPoints points(request.objective);
    std::span<const double> segmentD = d.subspan(range.first, range.Size());
    std::span<const double> segmentTau = tau.subspan(range.first, range.Size());
    std::vector<double> inRangeD, inRangeTau;
    if (request.dMin || request.dMax) {
        for (std::size_t i = 0; i < segmentD.size(); ++i) {
            const double x = segmentD[i];
            // An unreadable D is counted with the points the fit cannot use, not as outside.
            if (std::isfinite(x) &&
                ((request.dMin && x < *request.dMin) || (request.dMax && x > *request.dMax))) {
                ++analysis.outsideRange;
                continue;
            }
            inRangeD.push_back(x);
            inRangeTau.push_back(segmentTau[i]);
        }
        segmentD = inRangeD;
        segmentTau = inRangeTau;
    }
    analysis.leftOut = points.Append(segmentD, segmentTau);
    analysis.fittedPoints = points.Count();

    for (FlowModel model : request.models) {
        analysis.fits.push_back(FitFlowModel(model, points));
        const ModelFit& fit = analysis.fits.back();
        const ModelFit* best = analysis.best ? analysis.Find(*analysis.best) : nullptr;
        if (fit.ok && (best == nullptr || fit.aicc < best->aicc)) {
            analysis.best = fit.model;
        }
    }
    return analysis;
}

std::optional<YieldStress> YieldStressOf(const FlowAnalysis& analysis,
                                         std::optional<FlowModel> chosen) {
    const ModelFit* fit = chosen ? analysis.Find(*chosen) : nullptr;
    if (fit == nullptr || !fit->ok) {
        fit = analysis.best ? analysis.Find(*analysis.best) : nullptr;
    }
    if (fit == nullptr || !fit->ok) {
        return std::nullopt;
    }
    const std::optional<int> index = YieldStressIndex(fit->model);
    return YieldStress{index ? fit->parameters[*index].value : 0.0, fit->model};
}
