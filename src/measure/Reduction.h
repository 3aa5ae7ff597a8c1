#pragma once

class CVelkDoc;

// Thins a run's samples into the document: a sample enters when it differs from the last one
// entered by more than threshold percent of the run's span, in D or else in Tau.
int ReduceData(const double* dFull, const double* tauFull, const double* ratioFull, int sampleCount,
               double dThreshold, double tauThreshold, CVelkDoc& doc);
