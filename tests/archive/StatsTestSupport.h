// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTestSupport.h"

#include <cmath>

// Runs of a QC method with known values, and the figures of them computed independently, with
// Python's statistics module (mean, stdev with n - 1, the mean of |x[i] - x[i-1]|), pinned here.
// eta_100 of the eight runs, one a day from 2026-11-01, in start order:
inline constexpr double kTrendValues[] = {412.5, 409.1, 415.8, 420.3, 398.7, 405.2, 411.0, 452.9};
inline constexpr double kTrendMean = 415.6875;
inline constexpr double kTrendSd = 16.3887973497578;
inline constexpr double kTrendMovingRange = 12.914285714285711;
// Runs of 2026-11-02 to 2026-11-06.
inline constexpr double kWindowMean = 409.82;
inline constexpr double kWindowSd = 8.530943675819234;
inline constexpr double kWindowMovingRange = 9.825000000000003;
// The replicate group "Batch 12" (days 0, 2 and 5, and a ninth run without values).
inline constexpr double kBatchEtaMean = 411.1666666666667;
inline constexpr double kBatchEtaSd = 5.424327915358128;
inline constexpr double kBatchEtaCv = 1.3192528371361478;
inline constexpr double kBatchTauMean = 0.6666666666666666;
inline constexpr double kBatchTauSd = 0.8779711460710615;
inline constexpr double kBatchTauCv = 131.69567191065923;
// Values a millionth apart around a million: the sum of squares less n times the squared mean
// leaves nothing of their spread; the deviations about the mean keep it.
inline constexpr double kCloseValues[] = {1000000.0001, 1000000.0002, 1000000.0003};
inline constexpr double kCloseSd = 0.00010000000474975078;

inline void ExpectClose(std::optional<double> got, double want, const char* what) {
    ASSERT_TRUE(got) << what;
    EXPECT_NEAR(*got, want, std::fabs(want) * 1e-12 + 1e-12) << what;
}

struct StatsArchive {
    std::vector<qint64> trendRuns; // in start order
    qint64 batchRun = 0;           // a run of "Batch 12"
    std::vector<qint64> batchRuns; // in start order, the run without values last
};

inline Method StatsMethod(CArchiveStore& store, const char* json) {
    MethodError error;
    std::optional<Method> m = MethodFromJson(json, error);
    EXPECT_TRUE(m) << error.Text();
    EXPECT_TRUE(store.StoreMethod(*m)) << store.LastError().toStdString();
    return *m;
}

inline qint64 StatsRun(CArchiveStore& store, const Method& method, const QString& sample,
                       const QDateTime& started, std::vector<ResultValue> results) {
    RunInfo info = SyntheticInfo(sample);
    info.startedUtc = started;
    info.methodUid = QString::fromStdString(method.uid);
    info.methodVersion = method.version;
    const std::optional<qint64> id = store.InsertRun(info);
    EXPECT_TRUE(id) << store.LastError().toStdString();
    MethodResults r;
    r.results = std::move(results);
    for (const ResultValue& v : r.results) {
        r.pass = r.pass && v.pass.value_or(true);
    }
    EXPECT_TRUE(store.StoreResults(*id, method, r)) << store.LastError().toStdString();
    return *id;
}

inline ResultValue StatsResult(const char* name, std::optional<double> value, const char* unit,
                               std::optional<double> low = {}, std::optional<double> high = {}) {
    ResultValue r;
    r.name = name;
    r.value = value;
    r.unit = unit;
    r.low = low;
    r.high = high;
    if (value && (low || high)) {
        r.pass = !(low && *value < *low) && !(high && *value > *high);
    }
    if (!value) {
        r.reason = "outside the D measured";
    }
    return r;
}

// Eight runs of "Paint A release" (versions 1 and 2) with eta_100 and tau_5, a ninth of it
// without values, a run of another method with an eta_100 of its own, and three runs of "Close".
inline StatsArchive MakeStatsArchive(CArchiveStore& store) {
    StatsArchive a;
    const Method v1 = StatsMethod(store, R"({"name": "Paint A release", "version": 1, "results": [
        {"name": "eta_100", "type": "viscosity_at", "d": 100, "unit": "mPa·s", "low": 380,
         "high": 450}, {"name": "tau_5", "type": "stress_at", "d": 5}]})");
    Method v2 = v1;
    v2.version = 2;
    EXPECT_TRUE(store.StoreMethod(v2)) << store.LastError().toStdString();
    const Method other = StatsMethod(store, R"({"name": "Other", "version": 1, "results": [
        {"name": "eta_100", "type": "viscosity_at", "d": 100}]})");
    const Method close = StatsMethod(store, R"({"name": "Close", "version": 1, "results": [
        {"name": "eta_100", "type": "viscosity_at", "d": 100}]})");
    const QDateTime day0(QDate(2026, 11, 1), QTime(8, 0), Qt::UTC);
    const double batchTau[] = {-0.25, 0.75, 1.5};
    int batch = 0;
    for (int i = 0; i < 8; ++i) {
        const bool inBatch = i == 0 || i == 2 || i == 5;
        // The sample typed with a space at the end still names the same sample.
        const QString sample = inBatch ? (i == 2 ? "Batch 12 " : "Batch 12") : "Batch 13";
        const double tau = inBatch ? batchTau[batch++] : 2.0;
        const qint64 id = StatsRun(store, i < 6 ? v1 : v2, sample, day0.addDays(i),
                                   {StatsResult("eta_100", kTrendValues[i], "mPa·s", 380, 450),
                                    StatsResult("tau_5", tau, "Pa")});
        a.trendRuns.push_back(id);
        if (inBatch) {
            a.batchRuns.push_back(id);
        }
    }
    a.batchRun = a.trendRuns[2];
    a.batchRuns.push_back(StatsRun(store, v2, "Batch 12", day0.addDays(8).addSecs(60),
                                   {StatsResult("eta_100", std::nullopt, "mPa·s", 380, 450),
                                    StatsResult("tau_5", std::nullopt, "Pa")}));
    StatsRun(store, other, "Batch 12", day0.addDays(3).addSecs(60),
             {StatsResult("eta_100", 1.0, "mPa·s")});
    for (int i = 0; i < 3; ++i) {
        StatsRun(store, close, "Close", day0.addDays(i),
                 {StatsResult("eta_100", kCloseValues[i], "")});
    }
    return a;
}

// Replicate figures and trends on an open, empty archive, the same on both engines.
inline void CheckReplicatesAndTrend(CArchiveStore& store) {
    const StatsArchive a = MakeStatsArchive(store);

    // The group: same sample and method, another method's run of the same sample left out.
    const std::optional<std::vector<qint64>> group = store.ReplicateRuns(a.batchRun);
    ASSERT_TRUE(group) << store.LastError().toStdString();
    EXPECT_EQ(*group, a.batchRuns);
    const std::optional<std::vector<ResultStatistics>> stats = store.ResultStatisticsOf(*group);
    ASSERT_TRUE(stats) << store.LastError().toStdString();
    ASSERT_EQ(stats->size(), 2u);
    const ResultStatistics& eta = (*stats)[0];
    EXPECT_EQ(eta.name, "eta_100");
    EXPECT_EQ(eta.unit, "mPa·s");
    EXPECT_EQ(eta.runs, 4);
    EXPECT_EQ(eta.n, 3);
    ExpectClose(eta.mean, kBatchEtaMean, "eta mean");
    ExpectClose(eta.sd, kBatchEtaSd, "eta sd");
    ExpectClose(eta.cvPercent, kBatchEtaCv, "eta cv");
    const ResultStatistics& tau = (*stats)[1];
    EXPECT_EQ(tau.name, "tau_5");
    ExpectClose(tau.mean, kBatchTauMean, "tau mean");
    ExpectClose(tau.sd, kBatchTauSd, "tau sd");
    ExpectClose(tau.cvPercent, kBatchTauCv, "tau cv");
    // One run: a mean, no spread.
    const auto one = store.ResultStatisticsOf({a.batchRun});
    ASSERT_TRUE(one && one->size() == 2u);
    ExpectClose((*one)[0].mean, kTrendValues[2], "one run's mean");
    EXPECT_FALSE((*one)[0].sd);
    EXPECT_FALSE((*one)[0].cvPercent);
    EXPECT_FALSE(store.ReplicateRuns(a.batchRun + 1000));

    // The trend: every version of the method, runs without a value and other methods left out.
    TrendQuery query;
    query.method = "Paint A release";
    query.result = "eta_100";
    std::optional<Trend> trend = store.LoadTrend(query);
    ASSERT_TRUE(trend) << store.LastError().toStdString();
    EXPECT_EQ(trend->n, 8);
    EXPECT_EQ(trend->unit, "mPa·s");
    ASSERT_EQ(trend->points.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(trend->points[i].id, a.trendRuns[i]);
        EXPECT_EQ(trend->points[i].value, kTrendValues[i]);
    }
    ExpectClose(trend->mean, kTrendMean, "trend mean");
    ExpectClose(trend->sd, kTrendSd, "trend sd");
    ExpectClose(trend->movingRange, kTrendMovingRange, "moving range");
    ExpectClose(trend->sigma, kTrendMovingRange / 1.128, "sigma by moving range");
    ExpectClose(trend->upperControl, kTrendMean + 3 * kTrendMovingRange / 1.128, "upper");
    ExpectClose(trend->lowerControl, kTrendMean - 3 * kTrendMovingRange / 1.128, "lower");
    EXPECT_EQ(trend->low, 380.0);
    EXPECT_EQ(trend->high, 450.0);
    // The last run lies above both the limit and the moving-range control limit.
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(trend->points[i].outsideLimits, i == 7) << i;
        EXPECT_EQ(trend->points[i].outsideControl, i == 7) << i;
    }
    // By the standard deviation the same jump widens its own limits enough to hide.
    query.estimate = SigmaEstimate::StandardDeviation;
    trend = store.LoadTrend(query);
    ASSERT_TRUE(trend);
    ExpectClose(trend->sigma, kTrendSd, "sigma by sd");
    EXPECT_FALSE(trend->points[7].outsideControl);

    // A window of days.
    query.fromUtc = QDateTime(QDate(2026, 11, 2), QTime(0, 0), Qt::UTC);
    query.untilUtc = QDateTime(QDate(2026, 11, 7), QTime(0, 0), Qt::UTC);
    trend = store.LoadTrend(query);
    ASSERT_TRUE(trend);
    EXPECT_EQ(trend->n, 5);
    ExpectClose(trend->mean, kWindowMean, "window mean");
    ExpectClose(trend->sd, kWindowSd, "window sd");
    ExpectClose(trend->movingRange, kWindowMovingRange, "window moving range");

    TrendQuery closeQuery;
    closeQuery.method = "Close";
    closeQuery.result = "eta_100";
    trend = store.LoadTrend(closeQuery);
    ASSERT_TRUE(trend);
    ASSERT_TRUE(trend->sd);
    EXPECT_NEAR(*trend->sd, kCloseSd, 1e-9);

    // No runs yet: the figures are empty, not an error; a method or result unknown is one.
    query.fromUtc = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    query.untilUtc.reset();
    trend = store.LoadTrend(query);
    ASSERT_TRUE(trend) << store.LastError().toStdString();
    EXPECT_EQ(trend->n, 0);
    EXPECT_FALSE(trend->mean);
    EXPECT_FALSE(trend->upperControl);
    EXPECT_EQ(trend->high, 450.0);
    query.result = "eta_50";
    EXPECT_FALSE(store.LoadTrend(query));
    EXPECT_TRUE(store.LastError().contains("eta_100, tau_5")) << store.LastError().toStdString();
    query.method = "No such method";
    EXPECT_FALSE(store.LoadTrend(query));
    EXPECT_TRUE(store.LastError().contains("No such method"));

    // A retired run was taken out of use with a reason: it counts in no figure, whether found by
    // its group or picked.
    ASSERT_TRUE(store.RetireRun(a.trendRuns[7], {"rev", "wrong spindle"}))
        << store.LastError().toStdString();
    ASSERT_TRUE(store.RetireRun(a.batchRuns[0], {"rev", "sample spilt"}));
    TrendQuery all;
    all.method = "Paint A release";
    all.result = "eta_100";
    trend = store.LoadTrend(all);
    ASSERT_TRUE(trend) << store.LastError().toStdString();
    EXPECT_EQ(trend->n, 6);
    EXPECT_EQ(trend->points.back().id, a.trendRuns[6]);
    const std::optional<std::vector<qint64>> kept = store.ReplicateRuns(a.batchRun);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), a.batchRuns.size() - 1);
    const auto picked = store.ResultStatisticsOf(a.batchRuns);
    ASSERT_TRUE(picked && !picked->empty());
    EXPECT_EQ(picked->front().runs, 3);
}
