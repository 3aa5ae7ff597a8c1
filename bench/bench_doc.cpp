// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataFile.h"
#include "Reduction.h"
#include "VelkDoc.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A full run shaped like a flow curve: D ramps up and down, Tau follows with some noise, so
// the reduction keeps a realistic share of the samples and the numbers have six digits.
struct Run {
    std::vector<double> d, tau, ratio;
    Run() {
        for (int i = 0; i < kCapacity; ++i) {
            const double phase = static_cast<double>(i) / kCapacity;
            d.push_back(300.0 * std::sin(3.14159265358979 * phase) + 0.01);
            tau.push_back(12.0 * std::pow(d.back(), 0.6) + 0.05 * std::sin(i * 1.7));
            ratio.push_back(tau.back() / d.back());
        }
    }
};

const Run& TheRun() {
    static const Run run;
    return run;
}

// Baseline: what any rewrite of the document's three arrays costs.
void BM_CopyThreeArrays(benchmark::State& state) {
    const Run& run = TheRun();
    auto doc = std::make_unique<CVelkDoc>();
    for (auto _ : state) {
        std::memcpy(doc->m_d, run.d.data(), kCapacity * sizeof(double));
        std::memcpy(doc->m_tau, run.tau.data(), kCapacity * sizeof(double));
        std::memcpy(doc->m_ratio, run.ratio.data(), kCapacity * sizeof(double));
        doc->m_count = kCapacity;
        benchmark::DoNotOptimize(doc->m_d);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCapacity);
}
BENCHMARK(BM_CopyThreeArrays);

// Thresholds 0 keep almost every sample (the most copying); 0.5 % is the trackbar at 10.
void BM_ReduceData(benchmark::State& state) {
    const Run& run = TheRun();
    auto doc = std::make_unique<CVelkDoc>();
    const double threshold = static_cast<double>(state.range(0)) / 10.0;
    for (auto _ : state) {
        ReduceData(run.d.data(), run.tau.data(), run.ratio.data(), kCapacity, threshold, threshold,
                   *doc);
        benchmark::DoNotOptimize(doc->m_d);
        benchmark::ClobberMemory();
    }
    state.counters["kept"] = doc->m_count;
    state.SetItemsProcessed(state.iterations() * kCapacity);
}
BENCHMARK(BM_ReduceData)->Arg(0)->Arg(5);

// Baseline: the plain C library formatting of the same points into memory.
void BM_SnprintfPoints(benchmark::State& state) {
    const Run& run = TheRun();
    std::vector<char> out(static_cast<std::size_t>(kCapacity) * 64);
    for (auto _ : state) {
        char* p = out.data();
        for (int i = 0; i < kCapacity; ++i) {
            p += std::snprintf(p, 64, "%g,%g\r\n", run.d[i], run.tau[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCapacity);
}
BENCHMARK(BM_SnprintfPoints);

// The file's bytes as a save writes them.
void BM_FormatPoints(benchmark::State& state) {
    const Run& run = TheRun();
    std::string out;
    for (auto _ : state) {
        out.clear();
        FormatPoints(run.d.data(), run.tau.data(), kCapacity, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCapacity);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_FormatPoints);

} // namespace

BENCHMARK_MAIN();
