// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTypes.h"

#include <string>

class CVelkDoc;

// Thins a run's archived samples into doc with the given thresholds, as the end of a run does.
void ThinRun(const RunData& run, double dThreshold, double tauThreshold, CVelkDoc& doc);

// Writes the run as File > Save would after thinning it with these thresholds: the same bytes,
// saved atomically. On failure error says why and path is unchanged.
bool ExportRun(const RunData& run, double dThreshold, double tauThreshold, const std::string& path,
               std::string& error);
