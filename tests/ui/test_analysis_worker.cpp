// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis worker and the panel's live refits on it: results come back through the event
// loop, only the newest waiting job runs, stale results are dropped, and closing the window
// while a fit runs neither crashes nor hangs. Built and run under ThreadSanitizer too (the tsan
// preset), where any data shared between the fit and the window is reported.

#include "AnalysisPanel.h"
#include "AnalysisWorker.h"
#include "VelkDoc.h"

#include <QApplication>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A Herschel-Bulkley loop, up and down, with a little structure lost on the way down.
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
    FlowSamples Samples() const { return {d, tau, flags}; }
};

// Delivers the worker's results until it has nothing running or waiting; false after 20 s.
// Only the worker's own events: the form's run timer must not take a sample meanwhile.
bool WaitForWorker(CAnalysisWorker& target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (target.IsBusy() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        QCoreApplication::sendPostedEvents(&target);
    }
    return !target.IsBusy();
}

AnalysisJob JobOf(const Loop& loop, int maxSamples, Segment segment = Segment::Auto) {
    FlowAnalysisRequest request;
    request.segment = segment;
    return MakeAnalysisJob(loop.Samples(), request, maxSamples);
}

// A job queued while one runs waits; a newer one replaces it (only the newest samples matter),
// and each result that arrives is the very analysis of its job's samples.
TEST(AnalysisWorker, RunsOneJobAtATimeAndTheNewestWaitingOne) {
    const Loop big(16384), small(300), smaller(200), smallest(100);
    CAnalysisWorker worker;
    std::vector<AnalysisJobResult> results;
    QObject::connect(&worker, &CAnalysisWorker::finished,
                     [&](const AnalysisJobResult& r) { results.push_back(r); });
    worker.Submit(JobOf(big, 16384));
    worker.Submit(JobOf(small, 1000));
    worker.Submit(JobOf(smaller, 1000));
    EXPECT_TRUE(worker.IsBusy());
    worker.Submit(JobOf(smallest, 1000));
    ASSERT_TRUE(WaitForWorker(worker));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].runSamples, 16384);
    EXPECT_EQ(results[1].runSamples, 100);
    EXPECT_GT(results[0].cpuSeconds, 0.0);
    const FlowAnalysis direct = AnalyseFlowCurve(smallest.Samples(), {});
    ASSERT_EQ(results[1].analysis.fits.size(), direct.fits.size());
    for (std::size_t k = 0; k < direct.fits.size(); ++k) {
        for (int j = 0; j < kMaxFlowParameters; ++j) {
            EXPECT_EQ(results[1].analysis.fits[k].parameters[j].value,
                      direct.fits[k].parameters[j].value);
        }
    }
}

// A result of a job queued before Invalidate (another selection, the run's own full fit at
// its end) must not overwrite what came after it.
TEST(AnalysisWorker, InvalidateDropsRunningAndWaitingResults) {
    const Loop big(16384), small(100);
    CAnalysisWorker worker;
    std::vector<AnalysisJobResult> results;
    QObject::connect(&worker, &CAnalysisWorker::finished,
                     [&](const AnalysisJobResult& r) { results.push_back(r); });
    worker.Submit(JobOf(big, 16384));
    worker.Submit(JobOf(small, 1000));
    worker.Invalidate();
    ASSERT_TRUE(WaitForWorker(worker));
    EXPECT_TRUE(results.empty());

    worker.Submit(JobOf(small, 1000, Segment::All));
    ASSERT_TRUE(WaitForWorker(worker));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].generation, worker.Generation());
    EXPECT_EQ(results[0].analysis.segment, Segment::All);
}

// Destroying the worker while a fit runs waits for it and delivers nothing to a dead object.
TEST(AnalysisWorker, DestroyedMidFitWaitsAndDropsTheResult) {
    const Loop big(16384);
    int delivered = 0;
    {
        CAnalysisWorker worker;
        QObject::connect(&worker, &CAnalysisWorker::finished,
                         [&](const AnalysisJobResult&) { ++delivered; });
        worker.Submit(JobOf(big, 16384));
        worker.Submit(JobOf(big, 400));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

// What a live refit is charged in these tests: 10 µs a fitted sample, about what a thinned
// refit costs in an optimised build. The measured CPU time would make the counts depend on the
// machine, its load and the sanitizer the tests run under.
constexpr double kTestCostPerSample = 1e-5;
double TestRefitCost(const AnalysisJobResult& result) {
    return result.jobSamples * kTestCostPerSample;
}

class LivePanelTest : public ::testing::Test {
  protected:
    CVelkDoc doc;
    Loop loop{16384};
    int shown = 0; // how many samples the source gives now
    bool live = true;

    void Attach(CAnalysisPanel& panel) {
        panel.Pacer().SetClock(TestRefitCost);
        panel.SetSampleSource([this] {
            const auto n = static_cast<std::size_t>(shown);
            return FlowSamples{std::span(loop.d).first(n), std::span(loop.tau).first(n),
                               std::span(loop.flags).first(n)};
        });
        panel.SetLiveWhile([this] { return live; });
    }
};

// While the run goes on the panel queues thinned copies and shows them when they come back;
// at the run's end it fits every sample at once, the same analysis velk-fit makes, and a live
// result still on its way is dropped rather than shown over it.
TEST_F(LivePanelTest, LiveRefitsArePreviewsAndTheRunsEndIsTheFullFit) {
    CAnalysisPanel panel(&doc);
    Attach(panel);
    int changes = 0;
    QObject::connect(&panel, &CAnalysisPanel::analysisChanged, [&] { ++changes; });

    shown = 100;
    panel.Refresh();
    EXPECT_EQ(panel.LiveJobs(), 1);
    EXPECT_EQ(changes, 0) << "nothing is shown before the worker answers";
    ASSERT_TRUE(WaitForWorker(panel.Worker()));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(panel.ResultSamples(), 100);
    EXPECT_EQ(panel.Analysis().points, 100);

    shown = 16384;
    panel.Refresh();
    ASSERT_TRUE(WaitForWorker(panel.Worker()));
    EXPECT_LE(panel.ResultSamples(), kLiveFitSamples);
    EXPECT_TRUE(panel.Summary().contains(QStringLiteral("Live, from")))
        << panel.Summary().toStdString();
    EXPECT_GT(panel.LiveCpuSeconds(), 0.0);

    // The run ends while a live refit is on the worker.
    panel.Refresh();
    live = false;
    panel.Refresh();
    const FlowAnalysis full = AnalyseFlowCurve(loop.Samples(), panel.Request());
    ASSERT_TRUE(WaitForWorker(panel.Worker()));
    EXPECT_EQ(panel.ResultSamples(), 16384);
    EXPECT_EQ(panel.Analysis().points, 16384);
    ASSERT_EQ(panel.Analysis().fits.size(), full.fits.size());
    for (std::size_t k = 0; k < full.fits.size(); ++k) {
        EXPECT_EQ(panel.Analysis().fits[k].ok, full.fits[k].ok);
        EXPECT_EQ(panel.Analysis().fits[k].aicc, full.fits[k].aicc) << full.fits[k].Name();
        for (int j = 0; j < kMaxFlowParameters; ++j) {
            EXPECT_EQ(panel.Analysis().fits[k].parameters[j].value,
                      full.fits[k].parameters[j].value);
        }
    }
    EXPECT_FALSE(panel.Summary().contains(QStringLiteral("Live")));
}

// Once live refits cost more, fewer of them are started: the run's analysis CPU stays within
// what its samples have earned.
TEST_F(LivePanelTest, RefitsFollowTheCpuAllowance) {
    CAnalysisPanel panel(&doc);
    Attach(panel);
    for (shown = 5; shown <= 16384; shown += 5) {
        panel.Refresh();
        ASSERT_TRUE(WaitForWorker(panel.Worker()));
        // At most one refit beyond what the samples earned: the one let through because the
        // last cost less.
        ASSERT_LE(panel.LiveCpuSeconds(), kLiveCpuAllowance + shown * kLiveCpuPerSample +
                                              kLiveFitSamples * kTestCostPerSample)
            << shown;
    }
    EXPECT_LT(panel.LiveJobs(), panel.Refreshes());
    EXPECT_GT(panel.LiveJobs(), 1);
}

// The operator closes the window while a live refit runs: the window goes at once after the
// fit ends, nothing is delivered to the destroyed panel, and nothing is left running.
TEST_F(LivePanelTest, ClosingTheWindowMidFitNeitherCrashesNorHangs) {
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* panel = new CAnalysisPanel(&doc, window);
    (new QVBoxLayout(window))->addWidget(panel);
    Attach(*panel);
    bool destroyed = false;
    QObject::connect(panel, &QObject::destroyed, [&] { destroyed = true; });
    int changes = 0;
    QObject::connect(panel, &CAnalysisPanel::analysisChanged, [&] { ++changes; });
    window->show();
    shown = 16384;
    panel->Refresh();
    panel->Refresh();
    ASSERT_TRUE(panel->Worker().IsBusy());
    window->close();
    // WA_DeleteOnClose deletes later, from the event loop, as a real close does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(changes, 0);
}

} // namespace
