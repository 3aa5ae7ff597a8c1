// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowAnalysis.h"
#include "Method.h"
#include "RunReport.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One result of a method over a run, in the unit the method gives it.
struct ResultValue {
    std::string name;
    ResultType type = ResultType::ViscosityAt;
    std::optional<double> value; // empty when it cannot be computed; reason says why
    std::string unit;
    std::optional<double> low, high;
    // Empty for a result without limits, which neither passes nor fails.
    std::optional<bool> pass;
    std::string reason;

    bool Limited() const { return low || high; }
};

// A golden-batch reference curve as the caller read it (from the archive or a data file); the
// evaluation itself reads nothing.
struct ReferenceCurve {
    ReferenceSource source;
    std::vector<double> d, tau;
    std::vector<std::uint8_t> flags;
    std::string error; // why it could not be read; then d and tau are empty
};

struct MethodResults {
    std::vector<ResultValue> results;
    // PASS only when every result with limits passes; a method without limits passes.
    bool pass = true;
    FlowAnalysis analysis;
};

// The method's results over the run's samples: a pure function, safe on a worker thread.
// Readings flagged out of range take part in no result. analysis is the method's analysis of
// the same samples (AnalysisRequestOf) when the caller has it already.
// temperature is the run's (RunEnd::temp, or ArchivedRunProblems for a stored run): a
// temperature result needs it, and fails without one.
MethodResults EvaluateMethod(const Method& method, const FlowSamples& samples,
                             std::span<const ReferenceCurve> references = {},
                             const RunTemperature& temperature = {});
MethodResults EvaluateMethod(const Method& method, const FlowSamples& samples,
                             FlowAnalysis analysis, std::span<const ReferenceCurve> references,
                             const RunTemperature& temperature = {});

// The tolerance band of a golden_band result, to draw: the reference's tau times (1 ± x %) at
// each valid D of the reference's segment, D ascending, with its name for the legend.
struct GoldenBand {
    std::vector<double> d, low, high;
    std::string name;
    bool Empty() const { return d.empty(); }
};
// The band of the method's first golden_band result whose reference was read; empty without.
GoldenBand GoldenBandOf(const Method& method, std::span<const ReferenceCurve> references);

// "pass" or "fail", as JSON and the archive write a verdict.
const char* VerdictName(bool pass);

// The drilling-fluid practice's standard rotor-bob: one rpm shears at this many 1/s, and one
// dial division is this stress in Pa (spring factor 1).
inline constexpr double kShearRatePerRpm = 1.7023;
inline constexpr double kPaPerDialReading = 0.5107;

// tau at shear rate d on the samples [range): linear between the nearest valid sample at or
// below d and the nearest at or above it (several at one D are averaged). Empty, with the
// reason, when d lies outside the D the range measured.
std::optional<double> StressAt(std::span<const double> d, std::span<const double> tau,
                               IndexRange range, double at, std::string& reason);

// The results for people: one line per result (name, value, unit, limits, PASS/FAIL or why it
// has no value), then the verdict. Numbers with '.', whatever the locale.
std::string ResultsTable(const Method& method, const MethodResults& results);
// "380 to 450", ">= 2", "<= 15", or "" without limits.
std::string LimitsText(const ResultValue& result);
// A result's value to 4 significant digits, "-" without one.
std::string ResultValueText(const ResultValue& result);
// The JSON members a tool adds to its object: "method": {"name", "version", "uid"},
// "results": [{"name", "value", "unit", "low", "high", "pass", "reason"}], "verdict".
// Without the surrounding braces, to be spliced in.
std::string ResultsJsonMembers(const Method& method, const MethodResults& results);
