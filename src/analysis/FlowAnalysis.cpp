// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlowAnalysis.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kSegmentNames[] = {"up", "down", "all", "auto"};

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

// Smallest and largest finite D of [first, last), and how many finite points it holds.
struct Span {
    double low = HUGE_VAL, high = -HUGE_VAL;
    int points = 0;
    double Width() const { return points > 0 ? high - low : 0.0; }
};
Span SpanOf(std::span<const double> d, int first, int last) {
    Span s;
    for (int i = first; i < last; ++i) {
        if (std::isfinite(d[i])) {
            s.low = std::min(s.low, d[i]);
            s.high = std::max(s.high, d[i]);
            ++s.points;
        }
    }
    return s;
}

std::string PercentText(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f %%", 100.0 * share);
    return text;
}

} // namespace

ValidSamples ValidSamplesOf(const FlowSamples& samples) {
    ValidSamples v;
    const std::size_t n = samples.Size();
    v.d.assign(samples.d.begin(), samples.d.begin() + static_cast<std::ptrdiff_t>(n));
    v.tau.assign(samples.tau.begin(), samples.tau.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        if (samples.Flagged(i)) {
            v.d[i] = v.tau[i] = std::nan("");
            ++v.outOfRange;
        }
    }
    return v;
}

Segment ResolveSegment(std::span<const double> d, Segment segment) {
    if (segment != Segment::Auto) {
        return segment;
    }
    // An up-curve is there when the points up to the largest D climb over at least half of the
    // run's D range; a sweep from high to low has one point or a little noise before its peak.
    const int count = static_cast<int>(d.size());
    const int peak = IndexOfLargestD(d);
    // No finite D at all: nothing to choose between, and no peak to count from.
    if (peak < 0) {
        return Segment::Up;
    }
    const Span all = SpanOf(d, 0, count);
    const Span up = SpanOf(d, 0, peak + 1);
    const Span down = SpanOf(d, peak, count);
    // A few points before the peak (a run recovered late) trace no curve either.
    const bool traced = up.points >= kLoopMinPoints || up.points >= down.points;
    return traced && up.Width() > 0.0 && up.Width() >= 0.5 * all.Width() ? Segment::Up
                                                                         : Segment::Down;
}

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
    segment = ResolveSegment(d, segment);
    const int count = static_cast<int>(d.size());
    const int peak = IndexOfLargestD(d);
    if (segment == Segment::All || peak < 0) {
        return {0, segment == Segment::All ? count : 0};
    }
    return segment == Segment::Up ? IndexRange{0, peak + 1} : IndexRange{peak, count};
}

LoopArea ComputeLoopArea(std::span<const double> d, std::span<const double> tau,
                         int outOfRangeInside) {
    LoopArea loop;
    const int count = static_cast<int>(std::min(d.size(), tau.size()));
    d = d.first(count);
    tau = tau.first(count);
    const IndexRange up = SegmentRange(d, Segment::Up);
    const Span all = SpanOf(d, 0, count);
    const Span upSpan = SpanOf(d, up.first, up.last);
    const Span downSpan = SpanOf(d, std::max(up.last - 1, 0), count);
    loop.hasDownCurve = up.last < count && downSpan.points > 1;
    loop.upArea = Trapezoids(d, tau, up.first, up.last);
    const auto covers = [&](const Span& s) { return s.Width() >= kLoopSpanShare * all.Width(); };
    if (upSpan.points < 2 || upSpan.Width() <= 0.0) {
        loop.noLoop = "no up-curve";
    } else if (upSpan.points < kLoopMinPoints) {
        loop.noLoop = "too few points on the up-curve";
    } else if (!loop.hasDownCurve) {
        loop.noLoop = "no down-curve";
    } else if (downSpan.points < kLoopMinPoints) {
        loop.noLoop = "too few points on the down-curve";
    } else if (!covers(upSpan)) {
        loop.noLoop =
            "the up-curve covers " + PercentText(upSpan.Width() / all.Width()) + " of the D range";
    } else if (!covers(downSpan)) {
        loop.noLoop = "the down-curve covers " + PercentText(downSpan.Width() / all.Width()) +
                      " of the D range";
    } else if (outOfRangeInside > 0) {
        loop.noLoop = std::to_string(outOfRangeInside) +
                      (outOfRangeInside == 1 ? " out-of-range reading" : " out-of-range readings") +
                      " inside the loop";
    }
    if (!loop.noLoop.empty()) {
        return loop;
    }
    const double area = Trapezoids(d, tau, 0, count);
    // Values near the largest double overflow the sums: no number, not "nan %".
    if (!std::isfinite(area) || !std::isfinite(loop.upArea)) {
        loop.noLoop = "the loop's area is beyond the range of numbers";
        return loop;
    }
    loop.area = area;
    if (loop.upArea > 0.0) {
        loop.percent = 100.0 * area / loop.upArea;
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
    return AnalyseFlowCurve(FlowSamples{d, tau, {}}, request);
}

FlowAnalysis AnalyseFlowCurve(const FlowSamples& samples, const FlowAnalysisRequest& request) {
    FlowAnalysis analysis;
    const ValidSamples valid = ValidSamplesOf(samples);
    const std::span<const double> d = valid.d;
    const std::span<const double> tau = valid.tau;
    const int count = static_cast<int>(d.size());
    analysis.points = count;
    analysis.outOfRange = valid.outOfRange;
    analysis.segment = ResolveSegment(d, request.segment);
    analysis.objective = request.objective;
    analysis.dMin = request.dMin;
    analysis.dMax = request.dMax;

    int firstValid = count, lastValid = -1;
    for (int i = 0; i < count; ++i) {
        if (std::isfinite(d[i]) && std::isfinite(tau[i])) {
            firstValid = std::min(firstValid, i);
            lastValid = i;
        }
    }
    int inside = 0;
    for (int i = firstValid + 1; i < lastValid; ++i) {
        inside += samples.Flagged(static_cast<std::size_t>(i)) ? 1 : 0;
    }
    analysis.loop = ComputeLoopArea(d, tau, inside);

    const IndexRange range = SegmentRange(d, analysis.segment);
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
    // Flagged readings are counted as out of range, not as points at rest.
    for (int i = range.first; i < range.last; ++i) {
        analysis.leftOut -= samples.Flagged(static_cast<std::size_t>(i)) ? 1 : 0;
    }
    analysis.fittedPoints = points.Count();
    if (!points.d.empty()) {
        const auto [low, high] = std::minmax_element(points.d.begin(), points.d.end());
        analysis.fittedDRange = std::pair{*low, *high};
    }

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
