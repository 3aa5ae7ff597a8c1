// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FlowAnalysis.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// A QC method: a named, versioned test definition that says how a run is taken, how it is
// analysed, which results it gives and what limits they must meet. Methods are JSON files that
// labs write by hand (docs/method.schema.json); MethodFromJson refuses anything it does not
// understand, so a typo in a key never silently drops a limit.

// The run's settings; a key the method leaves out keeps the operator's saved setting.
struct MethodInstrument {
    std::optional<int> head;     // index into kHeads
    std::optional<int> tauRange; // 0 x1, 1 x10, 2 x100
    std::optional<int> dRange;
    std::optional<double> t0, t1, t2;               // minutes
    std::optional<double> dThreshold, tauThreshold; // percent
    // The run's temperature set-point in °C and its tolerance in K; both or neither.
    std::optional<double> tempSetC, tempTolK;
};

struct MethodAnalysis {
    Segment segment = Segment::Auto;
    std::optional<FlowModel> model; // empty: "best", the smallest AICc
    FitObjective objective = FitObjective::Absolute;
    std::optional<double> dMin, dMax;
};

enum class ResultType {
    ViscosityAt,
    StressAt,
    Parameter,
    ViscosityRatio,
    HysteresisAt,
    LoopArea,
    LoopAreaPercent,
    ApiRp13,
    GoldenBand,
    Temperature
};
// "viscosity_at", "stress_at", "parameter", "viscosity_ratio", "hysteresis_at", "loop_area",
// "loop_area_percent", "api_rp13", "golden_band", "temperature".
const char* ResultTypeName(ResultType type);
std::optional<ResultType> ResultTypeFromName(std::string_view name);

// Where a golden-batch result's reference curve comes from: an archived run or a data file.
struct ReferenceSource {
    std::optional<long long> run;
    std::string file;
    bool operator==(const ReferenceSource&) const = default;
};

struct ResultDefinition {
    std::string name;
    ResultType type = ResultType::ViscosityAt;
    // viscosity_at, stress_at, hysteresis_at, the shear rate in 1/s; viscosity_ratio d1 and d2.
    double d = 0.0, d1 = 0.0, d2 = 0.0;
    std::optional<Segment> segment; // empty: the analysis's segment
    // parameter: the model (empty: the analysis's model, or the best) and the parameter's key,
    // or "r2", "rmse", "yield_stress".
    std::optional<FlowModel> model;
    std::string parameter;
    bool stdError = false; // parameter: its standard error instead of its value
    // api_rp13: which figure ("r600" ... "r3", "pv", "yp", "lsyp", "n", "k", "n_a", "k_a").
    std::string figure;
    // golden_band: the reference and the band's half width in %. temperature: the tolerance in
    // K when the result sets its own (0: the method's, else the run's).
    ReferenceSource reference;
    double tolerance = 0.0;
    // The unit the value and its limits are given in; empty: the quantity's SI unit.
    std::string unit;
    std::optional<double> low, high; // inclusive
};

struct MethodReport {
    std::string title; // the report's heading; empty: the usual one
    bool fits = true;  // the table of model fits beside the results
};

// The sample fields a run of the method must have filled in.
enum class SampleField { Sample, Operator, Notes };
const char* SampleFieldName(SampleField field); // "sample", "operator", "notes"

struct Method {
    std::string name;
    int version = 1;
    // The method's identity across its versions and archives; empty in a hand-written file, then
    // the archive gives one (the same for every version of one name).
    std::string uid;
    std::string description;
    MethodInstrument instrument;
    std::vector<SampleField> requiredFields;
    MethodAnalysis analysis;
    std::vector<ResultDefinition> results;
    MethodReport report;
    // The automatic export's formats a run of the method adds ("json", "lims-csv").
    std::vector<std::string> exportFormats;
};

// The first fault of a method file: where (a JSON pointer such as "/results/2/low", "" for the
// whole document) and what.
struct MethodError {
    std::string path;
    std::string message;
    std::string Text() const; // "/results/2/low: must be a number"
};

// Reads a method from JSON text. On a fault returns nullopt and fills error.
std::optional<Method> MethodFromJson(const std::string& text, MethodError& error);
// The method as JSON, read back by MethodFromJson to the same method; indented for people.
std::string MethodToJson(const Method& method);

// The analysis request of the method's fit: its segment, objective, range and models (every
// model for "best", and every model a parameter result names).
FlowAnalysisRequest AnalysisRequestOf(const Method& method);

struct RunSettings;
// The settings a run of the method is taken with: the method's instrument keys over base (the
// operator's own), every other setting as base has it.
RunSettings RunSettingsOf(const Method& method, RunSettings base);

// What the result measures, for its units.
enum class Quantity;
Quantity QuantityOf(const ResultDefinition& def);
// The figures an api_rp13 result may give, in order: "r600", "r300", "r200", "r100", "r6",
// "r3", "pv", "yp", "lsyp", "n", "k", "n_a", "k_a".
std::span<const char* const> ApiFigures();
