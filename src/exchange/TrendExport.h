// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveStats.h"

#include <string>

// A trend for scripts and spreadsheets. Numbers are written shortest to read back to the same
// bits, with '.' whatever the locale. docs/exchange.md describes each layout.

// How the trend's sigma was estimated, for people: "moving range: sigma = MRbar / 1.128".
std::string SigmaEstimateText(SigmaEstimate estimate);

// One object: the method, the result and its unit, each run, and the figures.
std::string FormatTrendJson(const Trend& trend);
// Two blocks: a header and one row per run, then after an empty line "figure,value" rows.
// UTF-8, ',' between fields, CR LF line ends.
std::string FormatTrendCsv(const Trend& trend);
// The same as tab-separated lines for a terminal: one per run, then "figure<TAB>value" lines.
std::string FormatTrendText(const Trend& trend);
