// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reduction.h"
#include "VelkDoc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ReductionCase {
    const char* name;
    std::vector<double> d;
    std::vector<double> tau;
    double dThreshold;
    double tauThreshold;
    std::vector<int> kept; // indexes into the full arrays, in order
};

// The document is prefilled as an earlier run or an opened file would leave it, so a reduction
// that reuses its old contents instead of the full arrays shows up.
std::unique_ptr<CVelkDoc> EarlierDocument() {
    auto doc = std::make_unique<CVelkDoc>();
    for (int i = 0; i < 5; ++i) {
        doc->m_d[i] = doc->m_tau[i] = doc->m_ratio[i] = -1000.0 - i;
    }
    doc->m_count = 5;
    doc->SetModifiedFlag(false);
    return doc;
}

TEST(Reduction, KeepsSamplesThatDifferByMoreThanTheTolerance) {
    const ReductionCase cases[] = {
        // D tolerance 0.2: 1.3 lies only about 0.1 from the kept 1.2.
        {"tolerance of D", {0.0, 0.5, 1.2, 1.3, 2.0}, {1, 1, 1, 1, 1}, 10, 10, {0, 1, 2, 4}},
        // D stays within its tolerance, so Tau decides (tolerance 0.4).
        {"Tau when D is close", {1, 1, 1, 1, 1}, {0, 0.5, 2, 2.1, 4}, 10, 10, {0, 1, 2, 4}},
        {"one sample", {3}, {4}, 10, 10, {0}},
        {"all equal", {2, 2, 2, 2}, {5, 5, 5, 5}, 0, 0, {0}},
        {"threshold 0 drops repeats only", {1, 1, 2, 2, 1}, {3, 3, 3, 3, 3}, 0, 0, {0, 2, 4}},
        {"threshold 100", {0, 1, 2, 3}, {0, 5, 3, 1}, 100, 100, {0}},
        {"threshold above 100", {0, 1, 2, 3}, {0, 5, 3, 1}, 250, 250, {0}},
        // Tolerance 1: a difference of exactly 1 is not more than it.
        {"strict comparison", {0, 1, 2, 4}, {0, 0, 0, 0}, 25, 25, {0, 2, 3}},
        // 0.7 * 0.05 / 100 is just below 0.00035; multiplying in another order rounds to it.
        {"span times threshold, then / 100", {0, 0.00035, 0.7}, {0, 0, 0}, 0.05, 0, {0, 1, 2}},
        // A NaN difference exceeds nothing; the NaN is not taken into the span either.
        {"NaN sample", {0, kNaN, 1}, {0, 0, 0}, 10, 10, {0, 2}},
        // A NaN span makes a NaN tolerance, so D never decides; Tau still does.
        {"NaN span", {kNaN, 1, 2, 3}, {0, 0, 5, 5}, 10, 10, {0, 2}},
        {"negative values", {-1, -3, -3.05, -5}, {-2, -2, -2, -2}, 10, 10, {0, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.d.size());
        std::vector<double> ratio(c.d.size());
        for (int i = 0; i < n; ++i) {
            ratio[i] = 100.0 + i; // not tau / d: ratios must be copied, not recomputed
        }
        // Run control thins its samples by these indices.
        EXPECT_EQ(ReduceIndices(c.d.data(), c.tau.data(), n, c.dThreshold, c.tauThreshold), c.kept);
        auto doc = EarlierDocument();
        EXPECT_EQ(ReduceData(c.d.data(), c.tau.data(), ratio.data(), n, c.dThreshold,
                             c.tauThreshold, *doc),
                  0);
        ASSERT_EQ(doc->m_count, static_cast<int>(c.kept.size()));
        for (int k = 0; k < doc->m_count; ++k) {
            const int i = c.kept[k];
            // Bitwise equality, NaN included.
            EXPECT_EQ(std::memcmp(&doc->m_d[k], &c.d[i], sizeof(double)), 0) << k;
            EXPECT_EQ(doc->m_tau[k], c.tau[i]) << k;
            EXPECT_EQ(doc->m_ratio[k], ratio[i]) << k;
        }
        EXPECT_FALSE(doc->IsModified());
    }
}

// Stop before the first reading must not present a point of an earlier run as this run's.
TEST(Reduction, NoSamplesEmptiesTheDocument) {
    auto doc = EarlierDocument();
    const double none[1] = {0.0};
    EXPECT_EQ(ReduceData(none, none, none, 0, 1, 1, *doc), 0);
    EXPECT_EQ(doc->m_count, 0);
}

// The full arrays stay as they were, so the trackbar can thin the same run again differently.
TEST(Reduction, RepeatsOverTheSameRunWithOtherThresholds) {
    std::vector<double> d, tau, ratio;
    for (int i = 0; i < kCapacity; ++i) {
        d.push_back(i * 0.01);
        tau.push_back(std::sin(i * 0.001));
        ratio.push_back(tau.back() / d.back());
    }
    const std::vector<double> before = d;
    auto doc = std::make_unique<CVelkDoc>();
    ReduceData(d.data(), tau.data(), ratio.data(), kCapacity, 0, 0, *doc);
    EXPECT_EQ(doc->m_count, kCapacity);
    ReduceData(d.data(), tau.data(), ratio.data(), kCapacity, 5, 5, *doc);
    const int thinned = doc->m_count;
    EXPECT_GT(thinned, 1);
    EXPECT_LT(thinned, kCapacity);
    ReduceData(d.data(), tau.data(), ratio.data(), kCapacity, 0, 0, *doc);
    EXPECT_EQ(doc->m_count, kCapacity);
    EXPECT_EQ(d, before);
    EXPECT_EQ(doc->m_d[kCapacity - 1], d[kCapacity - 1]);
}

// The rule one sample at a time, as plainly as it reads; the reduction passes over blocks of
// samples and takes spans in vector lanes, which must never change which samples it keeps.
std::vector<int> KeptByTheRule(const std::vector<double>& d, const std::vector<double>& tau,
                               double dThreshold, double tauThreshold) {
    const auto span = [](const std::vector<double>& v) {
        double min = v[0];
        double max = v[0];
        for (double x : v) {
            if (min > x) {
                min = x;
            }
            if (max < x) {
                max = x;
            }
        }
        return max - min;
    };
    const double dTolerance = span(d) * dThreshold / 100;
    const double tauTolerance = span(tau) * tauThreshold / 100;
    std::vector<int> kept = {0};
    for (int i = 1; i < static_cast<int>(d.size()); ++i) {
        if (std::fabs(d[i] - d[kept.back()]) > dTolerance ||
            std::fabs(tau[i] - tau[kept.back()]) > tauTolerance) {
            kept.push_back(i);
        }
    }
    return kept;
}

TEST(Reduction, LongRunsKeepWhatTheRuleKeeps) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> step(0, 9);
    for (const int n : {9, 17, 1001, kCapacity}) {
        // Steps of whole quarters make exact ties with the tolerance; NaNs and an infinity
        // stand for the bad readings a run can take.
        std::vector<double> d;
        std::vector<double> tau;
        double x = 0.0;
        for (int i = 0; i < n; ++i) {
            x += 0.25 * (step(random) < 7 ? 0 : step(random) - 4);
            d.push_back(i % 97 == 13 ? kNaN : x);
            tau.push_back(i % 211 == 50 ? -std::numeric_limits<double>::infinity()
                                        : 0.5 * step(random));
        }
        std::vector<double> ratio(d.size(), 1.0);
        for (const double threshold : {0.0, 0.5, 2.5, 10.0, 100.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << n << " samples, threshold " << threshold);
            auto doc = std::make_unique<CVelkDoc>();
            ReduceData(d.data(), tau.data(), ratio.data(), n, threshold, threshold * 2, *doc);
            const std::vector<int> kept = KeptByTheRule(d, tau, threshold, threshold * 2);
            ASSERT_EQ(doc->m_count, static_cast<int>(kept.size()));
            for (int k = 0; k < doc->m_count; ++k) {
                ASSERT_EQ(std::memcmp(&doc->m_d[k], &d[kept[k]], sizeof(double)), 0) << k;
                ASSERT_EQ(doc->m_tau[k], tau[kept[k]]) << k;
            }
        }
    }
}

} // namespace
