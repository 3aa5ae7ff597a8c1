// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DataFile.h"
#include "FlowAnalysis.h"
#include "MethodResults.h"
#include "RunSettings.h"
#include "Units.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One run as a report or an export shows it: who measured what, how, and the points.
struct ReportModel {
    std::string sample;
    std::string operatorName;
    std::string notes;
    std::string dateTime;       // local date and time of the run (or of the file), as shown
    std::string programVersion; // "1.0.0"
    std::string source;         // the data file's name, or empty for a run just recorded
    std::string archiveRun;     // the run's id in the run archive, when it came from there
    std::string device;         // the device the run was read from, when known
    // The run's instrument settings; empty for a data file, which does not record them. A NaN
    // D% is one not recorded (the run archive keeps none).
    std::optional<RunSettings> settings;
    std::string endReason; // empty when not known
    std::vector<std::string> warnings;
    // The run's temperature as the details show it (TemperatureLine); empty when it has none.
    std::string temperature;

    // The points: full-resolution samples of a run, or a data file's points. t may be empty
    // (then the sample index times the run's tick).
    std::vector<double> t, d, tau;
    // Each point's out-of-range bits (kTauOutOfRange, kDOutOfRange); empty when none is marked.
    std::vector<std::uint8_t> flags;
    // Each point's temperature in °C (NaN: none); empty when the run has no temperature.
    std::vector<double> tempC;

    FlowSamples Samples() const { return {d, tau, flags}; }

    FlowAnalysisRequest request;
    std::optional<FlowModel> chosenModel; // the model the page fits and draws; else the best
    // The units the page and the exports show tau and eta in; the model's values stay SI.
    UnitChoice units;

    // The run evaluated against a QC method: the page's results block and verdict, and the
    // method's own heading and choice of the fit table.
    struct MethodBlock {
        std::string name;
        int version = 1;
        std::vector<ResultValue> results;
        bool pass = true;
        MethodReport report;
    };
    std::optional<MethodBlock> method;

    // A run from the archive: its identity, the fingerprint of its readings and settings, and
    // its electronic signatures, one line each as the page prints them.
    struct RecordBlock {
        std::string uid;
        std::string fingerprint; // empty: not sealed yet (the run had not ended)
        std::vector<std::string> signatures;
        bool anyVoid = false; // a signature no longer stands: the run was changed after it
    };
    std::optional<RecordBlock> records;
};

ReportModel::MethodBlock MethodBlockOf(const Method& method, const MethodResults& results);

// The page's heading: the method's title where it gives one, else "Flow curve report".
std::string ReportTitleOf(const ReportModel& report);

// Which segment each point belongs to, and why a point is marked, as the exports write them.
struct PointRow {
    double t = 0.0, d = 0.0, tau = 0.0, ratio = 0.0;
    const char* segment = "up"; // "up" or "down": split at the largest D, which is "up"
    // Space-separated: "turn" (largest D), "tau-out-of-range" and "d-out-of-range" (the range
    // cut the reading off: left out of every result), "not-fitted" (D <= 0, NaN).
    std::string flags;
    std::uint8_t outOfRange = 0; // the point's out-of-range bits
    // The point's temperature (NaN: none); "temp-out-of-tolerance" joins the flags when it lies
    // outside the run's tolerance.
    double tempC = std::numeric_limits<double>::quiet_NaN();
};

inline constexpr const char* kTempOutOfToleranceWord = "temp-out-of-tolerance";

// Whether any point of the report has a temperature: the exports add its column then.
bool HasTemperatures(const ReportModel& report);

std::vector<PointRow> PointRows(const ReportModel& report);

// A point's tau and tau/D in the units shown; the same doubles when they are SI.
struct ShownPoint {
    double tau = 0.0, ratio = 0.0;
};
ShownPoint ShownPointOf(const PointRow& row, const UnitChoice& units);

// The line that names a plot on paper: "Sample · run 12 · 2026-12-17 10:30", with the data
// file in place of the run id for a file.
std::string PlotCaptionOf(const ReportModel& report);

// The run's details as (label, value) pairs in the order every output shows them; rows without
// a value are left out. Numbers to their sensible digits.
std::vector<std::pair<std::string, std::string>> DetailRows(const ReportModel& report);

// The analysis of the report's points and the warnings it adds (points left out, failed fits),
// appended to the report's own.
struct ReportAnalysis {
    FlowAnalysis analysis;
    const ModelFit* shown = nullptr; // the fit drawn and named on the page; null when none fitted
    std::optional<YieldStress> yield;
    std::vector<std::string> warnings;
};
ReportAnalysis AnalyseReport(const ReportModel& report);

// value to significant digits, '.' whatever the locale, no trailing zeros ("12.3", "0.00123",
// "1.23e+06" beyond 1e6).
std::string FormatSignificant(double value, int digits = 3);
// The same with the trailing zeros kept, so every result shows the same number of digits:
// 1.00031 to 4 digits is "1.000", not "1", and 0.2029 is "0.2029", not "0.2".
std::string FormatDigits(double value, int digits);
// Digits of a result printed in a report or a table; of a standard error.
inline constexpr int kResultDigits = 4;
inline constexpr int kErrorDigits = 2;
