// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class CVelkDoc;

#include <cstdint>

// Thins a run's samples into the document: a sample enters when it differs from the last one
// entered by more than threshold percent of the run's span, in D or else in Tau. A kept sample
// keeps its out-of-range marks from flagsFull (none when it is null).
int ReduceData(const double* dFull, const double* tauFull, const double* ratioFull, int sampleCount,
               double dThreshold, double tauThreshold, CVelkDoc& doc,
               const std::uint8_t* flagsFull = nullptr);
