#include "Reduction.h"

#include "VelkDoc.h"

#include <algorithm>
#include <cmath>

namespace {
void Span(const double* v, int n, double& min, double& max) {
    min = max = v[0];
    for (int i = 1; i < n; ++i) {
        if (min > v[i]) {
            min = v[i];
        }
        if (max < v[i]) {
            max = v[i];
        }
    }
}
} // namespace

int ReduceData(const double* dFull, const double* tauFull, const double* ratioFull, int sampleCount,
               double dThreshold, double tauThreshold, CVelkDoc& doc) {
    // No samples: an empty document, not a leftover first point of an earlier run.
    if (sampleCount <= 0) {
        doc.m_count = 0;
        return 0;
    }
    // The document cannot hold more than a run can take; a wrong count must not overrun it.
    sampleCount = std::min(sampleCount, kCapacity);
    double min = 0.0;
    double max = 0.0;
    Span(dFull, sampleCount, min, max);
    const double dTolerance = (max - min) * dThreshold / 100.0;
    Span(tauFull, sampleCount, min, max);
    const double tauTolerance = (max - min) * tauThreshold / 100.0;

    doc.m_d[0] = dFull[0];
    doc.m_tau[0] = tauFull[0];
    doc.m_ratio[0] = ratioFull[0];
    double lastD = doc.m_d[0];
    double lastTau = doc.m_tau[0];
    int k = 1;
    for (int i = 1; i < sampleCount; ++i) {
        // Strict comparisons: a NaN difference or tolerance exceeds nothing.
        if (std::fabs(dFull[i] - lastD) > dTolerance ||
            std::fabs(tauFull[i] - lastTau) > tauTolerance) {
            doc.m_d[k] = dFull[i];
            doc.m_tau[k] = tauFull[i];
            doc.m_ratio[k] = ratioFull[i];
            lastD = dFull[i];
            lastTau = tauFull[i];
            ++k;
        }
    }
    doc.m_count = k;
    return 0;
}
