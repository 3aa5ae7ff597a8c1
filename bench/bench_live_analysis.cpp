// SPDX-License-Identifier: GPL-3.0-or-later
// What the live analysis costs the UI thread per refresh of a 16384-sample run, beside its peer
// in the same program: the panel's text update alone, which every refresh pays whatever the
// fits cost. Google Benchmark's CPU time is the calling thread's, so the worker's fit is not in
// it; the full fit the panel used to make on the UI thread is measured beside both.
// Run interleaved so all three see the same machine load:
//   bench_live_analysis --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
//                       --benchmark_report_aggregates_only=true

#include "AnalysisPanel.h"
#include "AnalysisWorker.h"
#include "VelkDoc.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kRunSamples = 16384;
// A refresh's budget on the UI thread.
constexpr double kUiBudgetMs = 1.0;

// A thixotropic Herschel-Bulkley loop with noise, as a long run gives it.
struct Loop {
    std::vector<double> d, tau;
    std::vector<std::uint8_t> flags;
    explicit Loop(int count) {
        for (int i = 0; i < count; ++i) {
            const double phase = static_cast<double>(i) / count;
            d.push_back(300.0 * std::sin(3.14159265358979 * phase) + 0.01);
            tau.push_back((phase < 0.5 ? 1.0 : 0.9) * (8.0 + 3.0 * std::pow(d.back(), 0.55)) +
                          0.3 * std::sin(i * 1.7));
            flags.push_back(0);
        }
    }
};

const Loop& TheLoop() {
    static const Loop loop(kRunSamples);
    return loop;
}

// A panel fed the run's samples the way the form feeds it (a fresh copy at every refresh),
// live while the run goes on.
struct LivePanel {
    CVelkDoc doc;
    CAnalysisPanel panel{&doc};
    std::vector<double> d, tau;
    std::vector<std::uint8_t> flags;
    bool live = true;
    LivePanel() {
        panel.SetSampleSource([this] {
            const Loop& loop = TheLoop();
            d.assign(loop.d.begin(), loop.d.end());
            tau.assign(loop.tau.begin(), loop.tau.end());
            flags.assign(loop.flags.begin(), loop.flags.end());
            return FlowSamples{d, tau, flags};
        });
        panel.SetLiveWhile([this] { return live; });
    }
    void WaitForWorker() {
        while (panel.Worker().IsBusy()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }
};

// A live result as the worker hands it back.
AnalysisJobResult LiveResult() {
    const Loop& loop = TheLoop();
    return RunAnalysisJob(MakeAnalysisJob({loop.d, loop.tau, loop.flags}, {}));
}

// The UI thread's part of one live refresh, every refresh queueing a job (the worst case):
// copying the samples, thinning them into a job, handing it to the worker, and showing a result.
void BM_LiveRefreshOnUiThread(benchmark::State& state) {
    LivePanel live;
    const AnalysisJobResult result = LiveResult();
    for (auto _ : state) {
        live.panel.QueueLiveFit(false);
        state.PauseTiming();
        live.WaitForWorker();
        state.ResumeTiming();
        live.panel.ShowResult(result);
    }
    state.counters["budget_ms"] = kUiBudgetMs;
}
BENCHMARK(BM_LiveRefreshOnUiThread)->Unit(benchmark::kMicrosecond);

// The peer: the panel's text update alone, the least any refresh that shows a result pays.
void BM_PanelTextUpdate(benchmark::State& state) {
    LivePanel live;
    const AnalysisJobResult result = LiveResult();
    for (auto _ : state) {
        live.panel.ShowResult(result);
    }
}
BENCHMARK(BM_PanelTextUpdate)->Unit(benchmark::kMicrosecond);

// Before: every refresh fitted every model over every sample on the UI thread.
void BM_FullRefitOnUiThread(benchmark::State& state) {
    LivePanel live;
    live.live = false;
    for (auto _ : state) {
        live.panel.Refresh();
    }
}
BENCHMARK(BM_FullRefitOnUiThread)->Unit(benchmark::kMillisecond)->Iterations(3);

// The analysis CPU of a whole 16384-sample run as the panel spends it: a refresh every fifth
// sample, paced live refits of thinned copies, and the full fit at the end. The limit is 1 s.
void BM_WholeRunAnalysisCpu(benchmark::State& state) {
    const Loop& loop = TheLoop();
    double live = 0.0, full = 0.0;
    int refits = 0;
    for (auto _ : state) {
        CLiveFitPacer pacer;
        refits = 0;
        for (int n = 5; n <= kRunSamples; n += 5) {
            if (!pacer.Due(n)) {
                continue;
            }
            const auto count = static_cast<std::size_t>(n);
            const FlowSamples samples{std::span(loop.d).first(count),
                                      std::span(loop.tau).first(count),
                                      std::span(loop.flags).first(count)};
            pacer.Spend(RunAnalysisJob(MakeAnalysisJob(samples, {})).cpuSeconds);
            ++refits;
        }
        const double start = ThreadCpuSeconds();
        const FlowAnalysis end = AnalyseFlowCurve({loop.d, loop.tau, loop.flags}, {});
        benchmark::DoNotOptimize(end.fits.data());
        full = ThreadCpuSeconds() - start;
        live = pacer.Spent();
    }
    state.counters["live_cpu_s"] = live;
    state.counters["end_fit_cpu_s"] = full;
    state.counters["total_over_limit"] = (live + full) / 1.0;
    state.counters["refits"] = refits;
}
BENCHMARK(BM_WholeRunAnalysisCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
