// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlowAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Run interleaved so the fits and their baselines see the same machine load:
//   bench_analysis --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
//                  --benchmark_report_aggregates_only=true

namespace {

// A thixotropic Herschel-Bulkley loop: D ramps up and down, the down-curve a little lower, with
// noise, so the solver works as hard as on a real run.
struct Loop {
    std::vector<double> d, tau;
    explicit Loop(int count) {
        for (int i = 0; i < count; ++i) {
            const double phase = static_cast<double>(i) / count;
            d.push_back(300.0 * std::sin(3.14159265358979 * phase) + 0.01);
            const double thinning = phase < 0.5 ? 1.0 : 0.9;
            tau.push_back(thinning * (8.0 + 3.0 * std::pow(d.back(), 0.55)) +
                          0.3 * std::sin(i * 1.7));
        }
    }
};

const Loop& TheLoop(int count) {
    static const Loop big(16384), small(500);
    return count == 500 ? small : big;
}

FitPoints Prepared(const Loop& loop) {
    FitPoints points;
    points.Append(loop.d, loop.tau);
    return points;
}

// Baseline: one evaluation of the residuals and the Jacobian over all points, the least any
// iteration of any least-squares solver pays. The fit's ratio to it is the iterations it spends.
void BM_ResidualsAndJacobianHB(benchmark::State& state) {
    const FitPoints points = Prepared(TheLoop(static_cast<int>(state.range(0))));
    std::vector<double> r(points.d.size()), jac(3 * points.d.size());
    const double q[3]{8.0, 3.0, 0.55};
    for (auto _ : state) {
        FlowResidualsAndJacobian(FlowModel::HerschelBulkley, points, q, r.data(), jac.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::DoNotOptimize(jac.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * points.Count());
}
BENCHMARK(BM_ResidualsAndJacobianHB)->Arg(16384)->Unit(benchmark::kMicrosecond);

// What the form pays for a Herschel-Bulkley fit, from the raw points to the result.
void BM_FitHerschelBulkley(benchmark::State& state) {
    const Loop& loop = TheLoop(static_cast<int>(state.range(0)));
    FlowAnalysisRequest request;
    request.segment = Segment::All;
    request.models = {FlowModel::HerschelBulkley};
    for (auto _ : state) {
        FlowAnalysis analysis = AnalyseFlowCurve(loop.d, loop.tau, request);
        benchmark::DoNotOptimize(analysis.fits.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(loop.d.size()));
}
BENCHMARK(BM_FitHerschelBulkley)->Arg(16384)->Unit(benchmark::kMicrosecond);

// Baseline for the five fits: one residual and Jacobian evaluation of each model.
void BM_ResidualsAndJacobianAllModels(benchmark::State& state) {
    const FitPoints points = Prepared(TheLoop(static_cast<int>(state.range(0))));
    std::vector<double> r(points.d.size()), jac(kMaxFlowParameters * points.d.size());
    const double q[kMaxFlowParameters]{1.0, 1.0, 0.5, 0.5, 0.5};
    for (auto _ : state) {
        for (FlowModel model : kAllFlowModels) {
            FlowResidualsAndJacobian(model, points, q, r.data(), jac.data());
            benchmark::DoNotOptimize(r.data());
            benchmark::DoNotOptimize(jac.data());
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_ResidualsAndJacobianAllModels)->Arg(500)->Unit(benchmark::kMicrosecond);

// The live refit of a 500-point run: all five models and the loop area.
void BM_AnalyseAllModels(benchmark::State& state) {
    const Loop& loop = TheLoop(static_cast<int>(state.range(0)));
    FlowAnalysisRequest request;
    request.segment = Segment::All;
    for (auto _ : state) {
        FlowAnalysis analysis = AnalyseFlowCurve(loop.d, loop.tau, request);
        benchmark::DoNotOptimize(analysis.fits.data());
    }
}
BENCHMARK(BM_AnalyseAllModels)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
