// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class CVelkDoc;

#include <cstdint>
#include <vector>

// The indices of the samples thinning keeps, ascending: a sample is kept when it differs from
// the last one kept by more than threshold percent of the run's span, in D or else in Tau. The
// first sample is always kept; no samples keep none.
std::vector<int> ReduceIndices(const double* dFull, const double* tauFull, int sampleCount,
                               double dThreshold, double tauThreshold);

// Thins a run's samples into the document by ReduceIndices. A kept sample
// keeps its out-of-range marks from flagsFull (none when it is null).
int ReduceData(const double* dFull, const double* tauFull, const double* ratioFull, int sampleCount,
               double dThreshold, double tauThreshold, CVelkDoc& doc,
               const std::uint8_t* flagsFull = nullptr);
