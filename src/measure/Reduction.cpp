// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reduction.h"

#include "VelkDoc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Two doubles in one register; the compiler's vector extension turns the selects into minpd
// and maxpd, which the compiler cannot do for the scalar loop on its own.
typedef double Pair __attribute__((vector_size(16)));

// The span's rule: min takes v when min > v, max when max < v, starting from v[0], so a NaN
// is never taken and a NaN start stays. Lanes under that rule, merged by it, give the
// same span (a zero may differ in sign only, which no strict comparison sees), and keep each
// release of the trackbar within a few times the cost of copying the arrays.
void Span(const double* v, int n, double& min, double& max) {
    // Enough independent pairs to hide the latency of minpd and maxpd.
    constexpr int kLanes = 4;
    const Pair first = {v[0], v[0]};
    Pair lo[kLanes] = {first, first, first, first};
    Pair hi[kLanes] = {first, first, first, first};
    int i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            Pair x;
            std::memcpy(&x, v + i + 2 * j, sizeof x);
            lo[j] = x < lo[j] ? x : lo[j];
            hi[j] = x > hi[j] ? x : hi[j];
        }
    }
    min = v[0];
    max = v[0];
    for (int j = 0; j < kLanes; ++j) {
        for (int k = 0; k < 2; ++k) {
            min = min > lo[j][k] ? lo[j][k] : min;
            max = max < hi[j][k] ? hi[j][k] : max;
        }
    }
    for (; i < n; ++i) {
        min = min > v[i] ? v[i] : min;
        max = max < v[i] ? v[i] : max;
    }
}

// Whether any of v[0..kBlock-1] differs from last by more than tolerance, by the same strict
// test as one sample: the absolute value is taken by clearing the sign bit, as fabs does.
constexpr int kBlock = 8;
bool AnyExceeds(const double* v, double last, double tolerance) {
    typedef long long Bits __attribute__((vector_size(16)));
    const Pair l = {last, last};
    const Pair t = {tolerance, tolerance};
    const Bits magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    Bits exceeds = {0, 0};
    for (int j = 0; j < kBlock; j += 2) {
        Pair x;
        std::memcpy(&x, v + j, sizeof x);
        const Pair distance = (Pair)((Bits)(x - l) & magnitude);
        exceeds |= (Bits)(distance > t);
    }
    return (exceeds[0] | exceeds[1]) != 0;
}
} // namespace

std::vector<int> ReduceIndices(const double* dFull, const double* tauFull, int sampleCount,
                               double dThreshold, double tauThreshold) {
    std::vector<int> kept;
    if (sampleCount <= 0) {
        return kept;
    }
    // The document cannot hold more than a run can take; a wrong count must not overrun it.
    sampleCount = std::min(sampleCount, kCapacity);
    double min = 0.0;
    double max = 0.0;
    Span(dFull, sampleCount, min, max);
    const double dTolerance = (max - min) * dThreshold / 100.0;
    Span(tauFull, sampleCount, min, max);
    const double tauTolerance = (max - min) * tauThreshold / 100.0;

    kept.reserve(static_cast<std::size_t>(sampleCount));
    kept.push_back(0);
    double lastD = dFull[0];
    double lastTau = tauFull[0];
    int i = 1;
    while (i < sampleCount) {
        // Most samples stay within both tolerances. While none is kept the last kept values do
        // not change, so a block of samples can be tested against them at once and passed over
        // together.
        if (i + kBlock <= sampleCount && !AnyExceeds(dFull + i, lastD, dTolerance) &&
            !AnyExceeds(tauFull + i, lastTau, tauTolerance)) {
            i += kBlock;
            continue;
        }
        // A block with a candidate goes through the exact test sample by sample.
        const int blockEnd = std::min(i + kBlock, sampleCount);
        for (; i < blockEnd; ++i) {
            // Strict comparisons: a NaN difference or tolerance exceeds nothing.
            if (std::fabs(dFull[i] - lastD) > dTolerance ||
                std::fabs(tauFull[i] - lastTau) > tauTolerance) {
                kept.push_back(i);
                lastD = dFull[i];
                lastTau = tauFull[i];
            }
        }
    }
    return kept;
}

int ReduceData(const double* dFull, const double* tauFull, const double* ratioFull, int sampleCount,
               double dThreshold, double tauThreshold, CVelkDoc& doc,
               const std::uint8_t* flagsFull) {
    const std::vector<int> kept =
        ReduceIndices(dFull, tauFull, sampleCount, dThreshold, tauThreshold);
    int k = 0;
    for (const int i : kept) {
        doc.m_d[k] = dFull[i];
        doc.m_tau[k] = tauFull[i];
        doc.m_ratio[k] = ratioFull[i];
        doc.m_flags[k] = flagsFull != nullptr ? flagsFull[i] : 0;
        ++k;
    }
    // No samples: an empty document, not a leftover first point of an earlier run.
    doc.m_count = k;
    return 0;
}
