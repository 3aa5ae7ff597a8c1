// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the live analysis that decide what a refit sees and when it runs: the thinned
// copy a job takes of the samples, and the pacing of refits by their CPU cost.

#include "LiveAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A copy must keep each sample's D, tau and flag together, and a thinned one the peak and the
// last sample, or the live up-curve would end at another D than the run's.
TEST(MakeAnalysisJob, ThinsToTheLimitKeepingThePeakAndTheLastSample) {
    std::vector<double> d, tau;
    std::vector<std::uint8_t> flags;
    const int count = 1001;
    const int peak = 537; // not on the stride
    for (int i = 0; i < count; ++i) {
        d.push_back(i <= peak ? i : 2 * peak - i);
        tau.push_back(10.0 + i);
        flags.push_back(i == 40 ? 1 : 0);
    }
    d[600] = 5000.0; // a flagged reading's D is no peak
    flags[600] = 2;
    const FlowSamples samples{d, tau, flags};

    const AnalysisJob all = MakeAnalysisJob(samples, {}, 2000);
    EXPECT_EQ(all.d, d);
    EXPECT_EQ(all.tau, tau);
    EXPECT_EQ(all.flags, flags);
    EXPECT_EQ(all.runSamples, count);

    for (int most : {2, 3, 50, 400, 1000}) {
        SCOPED_TRACE(most);
        const AnalysisJob job = MakeAnalysisJob(samples, {}, most);
        EXPECT_EQ(job.runSamples, count);
        EXPECT_LE(static_cast<int>(job.d.size()), std::max(most, 2));
        ASSERT_EQ(job.tau.size(), job.d.size());
        ASSERT_EQ(job.flags.size(), job.d.size());
        for (std::size_t k = 0; k < job.d.size(); ++k) {
            const auto i = static_cast<std::size_t>(job.tau[k] - 10.0);
            EXPECT_EQ(job.d[k], d[i]);
            EXPECT_EQ(job.flags[k], flags[i]);
        }
        EXPECT_NE(std::find(job.d.begin(), job.d.end(), double{peak}), job.d.end());
        EXPECT_EQ(job.tau.back(), tau.back());
    }
}

// The job's analysis is the analysis of its samples: nothing of the worker's changes a number.
TEST(RunAnalysisJob, IsTheAnalysisOfTheJobsSamples) {
    std::vector<double> d, tau;
    for (int i = 0; i < 60; ++i) {
        d.push_back(1.0 + i);
        tau.push_back(2.0 + 0.5 * std::pow(d.back(), 0.8));
    }
    FlowAnalysisRequest request;
    request.objective = FitObjective::Relative;
    request.dMin = 5.0;
    AnalysisJob job = MakeAnalysisJob({d, tau, {}}, request);
    job.generation = 7;
    const AnalysisJobResult result = RunAnalysisJob(job);
    const FlowAnalysis direct = AnalyseFlowCurve(d, tau, request);
    EXPECT_EQ(result.generation, 7u);
    EXPECT_EQ(result.jobSamples, 60);
    EXPECT_GE(result.cpuSeconds, 0.0);
    EXPECT_EQ(result.analysis.fittedPoints, direct.fittedPoints);
    EXPECT_EQ(result.analysis.outsideRange, 4);
    ASSERT_EQ(result.analysis.fits.size(), direct.fits.size());
    for (std::size_t k = 0; k < direct.fits.size(); ++k) {
        EXPECT_EQ(result.analysis.fits[k].ssRes, direct.fits[k].ssRes) << direct.fits[k].Name();
    }
}

// A run of 16384 samples refreshed every fifth one, each refit costing what a thinned refit
// costs at most: the refits' CPU stays within the allowance, while cheap early refits are
// never held back.
TEST(LiveFitPacer, KeepsTheRunsRefitsWithinTheirAllowance) {
    struct Case {
        double costPerRefit;
        int expectedEveryRefreshUpTo; // samples up to which every refresh refits
    };
    for (const Case& c : {Case{0.0001, 16384}, Case{0.004, 10}, Case{0.05, 0}}) {
        SCOPED_TRACE(c.costPerRefit);
        CLiveFitPacer pacer;
        int refits = 0;
        int firstSkipped = 0;
        for (int samples = 5; samples <= 16384; samples += 5) {
            if (pacer.Due(samples)) {
                pacer.Spend(c.costPerRefit);
                ++refits;
            } else if (firstSkipped == 0) {
                firstSkipped = samples;
            }
        }
        EXPECT_LE(pacer.Spent(), kLiveCpuAllowance + 16384 * kLiveCpuPerSample + c.costPerRefit);
        EXPECT_GT(refits, 0);
        if (c.expectedEveryRefreshUpTo == 16384) {
            EXPECT_EQ(firstSkipped, 0);
        } else {
            EXPECT_GT(firstSkipped, c.expectedEveryRefreshUpTo);
        }
    }
    CLiveFitPacer pacer;
    pacer.Spend(1.0);
    EXPECT_FALSE(pacer.Due(100));
    pacer.Reset();
    EXPECT_TRUE(pacer.Due(0));

    // A clock set once stays for the next run: Reset dropping it would pace that run by the
    // machine's speed again.
    pacer.SetClock([](const AnalysisJobResult& r) { return r.jobSamples * 1e-4; });
    pacer.Reset();
    AnalysisJobResult result;
    result.jobSamples = 300;
    result.cpuSeconds = 5.0;
    pacer.Spend(result);
    EXPECT_DOUBLE_EQ(pacer.Spent(), 0.03);
}

} // namespace
