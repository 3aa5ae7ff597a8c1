// SPDX-License-Identifier: GPL-3.0-or-later
// velk-fit: fits the flow models to a data file's points, or to an archived run's samples, and
// prints the table or JSON.

#include "ArchivedReport.h"
#include "CommandLine.h"
#include "DataFile.h"
#include "FlowAnalysis.h"
#include "MethodTools.h"
#include "VelkDoc.h"

#include <QCoreApplication>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: velk-fit --in FILE [--model NAME|all] [--segment auto|up|down|all]\n"
    "                [--objective absolute|relative] [--d-min D] [--d-max D]\n"
    "                [--stress-unit UNIT] [--viscosity-unit UNIT] [--json]\n"
    "       velk-fit --run ID [--archive FILE | --server CONNINFO] [--model ...] [...]\n"
    "       velk-fit --in FILE|--run ID --method FILE|NAME [--json]\n"
    "Fits flow models to the points of a data file by least squares on tau, every parameter\n"
    "kept at 0 or above.\n"
    "  --run      a run of the archive (its id from velk-runs list) instead of a file: every\n"
    "             sample of the run is fitted, as File > Report fits a run, not the thinned\n"
    "             points a data file holds\n"
    "  --archive  the archive file (default $XDG_DATA_HOME/Velk/runs.sqlite)\n"
    "  --server   the lab server's archive, a libpq connection string (password from\n"
    "             ~/.pgpass or PGPASSWORD)\n"
    "  --model    newton, power-law, bingham, casson, herschel-bulkley, cross, carreau,\n"
    "             carreau-yasuda, sisko, or all (default)\n"
    "  --segment  auto (default): up, or down for a run that only comes down;\n"
    "             up: up to the largest D; down: from it; all: every point\n"
    "  --objective  absolute (default): residuals tau_model - tau in Pa; relative:\n"
    "             (tau_model - tau)/tau, for curves over decades (points with tau <= 0 are\n"
    "             left out)\n"
    "  --d-min, --d-max  fit only the points with D in this range, in 1/s, ends included\n"
    "  --stress-unit  show tau in Pa (default), dyn/cm2 or lb/100ft2\n"
    "  --viscosity-unit  show eta in Pa.s (default), mPa.s or cP\n"
    "  --method   evaluate the run against a QC method: a method file, or the name of a\n"
    "             method in the archive; its analysis replaces --model, --segment,\n"
    "             --objective, --d-min and --d-max, its units (where it names them)\n"
    "             replace --stress-unit and --viscosity-unit, and its results, limits and\n"
    "             verdict follow the table (JSON: \"results\" with \"si_value\", and\n"
    "             \"verdict\")\n"
    "  --json     one JSON object instead of the table; its numbers are SI, and \"units\"\n"
    "             and each model's \"shown\" give them again in the units chosen\n"
    "A parameter the best fit pushes below 0 is held at 0 and shown \"at bound\".\n"
    "Readings marked out of range (a run's samples, or the flags column of Velk's CSV export)\n"
    "are left out of every result and counted. The loop area uses all points in file order,\n"
    "and only when an up-curve and a down-curve both cover most of the D range.\n"
    "Exit: 0 done (with --method: verdict PASS), 2 the file, run or method cannot be read,\n"
    "5 the method's verdict is FAIL, 64 bad usage.\n";

struct Request {
    std::string in;
    RunSource run;
    FlowAnalysisRequest analysis;
    UnitChoice units;
    std::string method;
    bool analysisOptions = false; // --model, --segment, --objective, --d-min or --d-max given
    bool json = false;
    bool help = false;
};

Request ParseArguments(int argc, char** argv) {
    Request request;
    CArguments args(argc, argv, CArguments::Equals::Split);
    while (args.Next()) {
        const std::string& option = args.Name();
        if (args.IsHelp()) {
            request.help = true;
            return request;
        }
        if (args.Is("--json")) {
            request.json = true;
            continue;
        }
        if (!args.IsOption()) {
            throw UsageError{"unknown argument \"" + option + "\"."};
        }
        const std::string value = args.Value(option + " needs a value.");
        request.analysisOptions = request.analysisOptions || option == "--model" ||
                                  option == "--segment" || option == "--objective" ||
                                  option == "--d-min" || option == "--d-max";
        if (option == "--in") {
            request.in = value;
        } else if (option == "--method") {
            request.method = value;
        } else if (const std::optional<bool> taken =
                       TakeRunSourceOption(option, value, request.run)) {
            if (!*taken) {
                throw UsageError{std::string(kBadRunId) + "."};
            }
        } else if (TakeUnitOption(option, value, request.units)) {
            continue;
        } else if (option == "--model") {
            if (value != "all") {
                const std::optional<FlowModel> model = FlowModelFromName(value);
                if (!model) {
                    throw UsageError{"--model: no model \"" + value + "\"."};
                }
                request.analysis.models = {*model};
            }
        } else if (option == "--objective") {
            const std::optional<FitObjective> objective = FitObjectiveFromName(value);
            if (!objective) {
                throw UsageError{"--objective must be absolute or relative, not \"" + value +
                                 "\"."};
            }
            request.analysis.objective = *objective;
        } else if (option == "--d-min" || option == "--d-max") {
            const std::optional<double> number = ParseNumber(value);
            if (!number || !std::isfinite(*number) || *number < 0.0) {
                throw UsageError{option + " must be a shear rate >= 0 in 1/s, not \"" + value +
                                 "\"."};
            }
            (option == "--d-min" ? request.analysis.dMin : request.analysis.dMax) = *number;
        } else if (option == "--segment") {
            const std::optional<Segment> segment = SegmentFromName(value);
            if (!segment) {
                throw UsageError{"--segment must be one of auto|up|down|all, not \"" + value +
                                 "\"."};
            }
            request.analysis.segment = *segment;
        } else {
            throw UsageError{"unknown option \"" + option + "\"."};
        }
    }
    if (request.in.empty() == !request.run.id) {
        throw UsageError{"--in FILE or --run ID is required, one of them."};
    }
    if (!request.run.archive.isEmpty() && !request.run.server.isEmpty()) {
        throw UsageError{std::string(kArchiveOrServer) + "."};
    }
    if (!request.method.empty() && request.analysisOptions) {
        throw UsageError{"--method sets the analysis: leave out --model, --segment, --objective, "
                         "--d-min and --d-max."};
    }
    if (request.analysis.dMin && request.analysis.dMax &&
        *request.analysis.dMin > *request.analysis.dMax) {
        throw UsageError{"--d-min must not be above --d-max."};
    }
    return request;
}

// The points of FILE, read as File > Open reads it, or every sample of an archived run; false
// after telling why.
bool LoadPoints(const CTool& tool, const Request& request, std::vector<double>& d,
                std::vector<double>& tau, std::vector<std::uint8_t>& flags,
                std::optional<RunTemperature>& temperature) {
    if (request.run.id) {
        std::string error;
        const std::optional<RunData> run = ReadArchivedRun(request.run, error);
        if (!run) {
            tool.Say(error);
            return false;
        }
        for (const ArchivedSample& s : run->samples) {
            d.push_back(s.d);
            tau.push_back(s.tau);
            // A temperature out of tolerance leaves the reading itself sound: it is fitted.
            flags.push_back(static_cast<std::uint8_t>(s.flags) & kOutOfRangeBits);
        }
        temperature = ArchivedRunProblems(*run).temp;
        return true;
    }
    const std::unique_ptr<CVelkDoc> doc = OpenDataFile(tool, request.in);
    if (!doc) {
        return false;
    }
    d.assign(doc->m_d, doc->m_d + doc->m_count);
    tau.assign(doc->m_tau, doc->m_tau + doc->m_count);
    flags.assign(doc->m_flags, doc->m_flags + doc->m_count);
    return true;
}

// Shortest text that reads back as the same double, '.' whatever the locale.
std::string Number(double value) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

std::string JsonNumber(std::optional<double> value) {
    return value && std::isfinite(*value) ? Number(*value) : "null";
}

// The keys of the parameters held at their bound 0, each between quote, joined by ", ": the
// JSON array and the table's list come from the one walk.
std::string AtBoundKeys(const ModelFit& fit, const char* quote) {
    std::string keys;
    for (int j = 0; j < fit.ParameterCount(); ++j) {
        if (fit.parameters[j].atBound) {
            keys += std::string(keys.empty() ? "" : ", ") + quote + FlowParameterKey(fit.model, j) +
                    quote;
        }
    }
    return keys;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// A number for the table, or "-" where there is none: "nan" or "-nan" reads like a result.
std::string Shown(double value, const char* format = "%.6g") {
    if (!std::isfinite(value)) {
        return "-";
    }
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The run's temperature for --json: null where a value is missing.
std::string TemperatureJson(const RunTemperature& t) {
    return std::string("{\"source\": \"") + TempSourceWord(t.source) +
           "\", \"set_c\": " + JsonNumber(t.setC) + ", \"tolerance_k\": " + JsonNumber(t.tolK) +
           ", \"min_c\": " + JsonNumber(t.minC) + ", \"mean_c\": " + JsonNumber(t.MeanC()) +
           ", \"max_c\": " + JsonNumber(t.maxC) +
           ", \"out_of_tolerance\": " + std::to_string(t.outOfTolerance) +
           ", \"wait_skipped\": " + (t.waitSkipped ? "true" : "false") + "}";
}

// A model's values again in the units shown, beside the SI ones.
std::string ShownJson(const ModelFit& fit, const UnitChoice& units) {
    std::string values, errors, names;
    for (int j = 0; j < fit.ParameterCount(); ++j) {
        const char* siUnit = FlowParameterUnit(fit.model, j);
        const double perUnit = SiPerUnit(siUnit, units);
        const std::string key =
            std::string(j ? ", " : "") + "\"" + FlowParameterKey(fit.model, j) + "\": ";
        const std::optional<double> error = fit.parameters[j].stdError;
        values += key + JsonNumber(fit.parameters[j].value / perUnit);
        errors += key + JsonNumber(error ? std::optional(*error / perUnit) : std::nullopt);
        names += key + JsonString(UnitIn(siUnit, units));
    }
    return "{\"parameters\": {" + values + "}, \"std_errors\": {" + errors + "}, \"units\": {" +
           names + "}, \"rmse\": " + JsonNumber(StressIn(fit.rmse, units.stress)) + "}";
}

void PrintJson(const FlowAnalysis& a, const UnitChoice& units, const std::string& methodMembers,
               const std::optional<RunTemperature>& temperature) {
    std::string out = "{\"points\": " + std::to_string(a.points) +
                      ", \"fitted_points\": " + std::to_string(a.fittedPoints) +
                      ", \"segment\": \"" + SegmentName(a.segment) + "\"" +
                      ", \"out_of_range_left_out\": " + std::to_string(a.outOfRange) +
                      ", \"at_rest_left_out\": " + std::to_string(a.leftOut) +
                      ", \"objective\": \"" + FitObjectiveName(a.objective) +
                      "\", \"d_min\": " + JsonNumber(a.dMin) +
                      ", \"d_max\": " + JsonNumber(a.dMax) +
                      ", \"outside_d_range\": " + std::to_string(a.outsideRange) +
                      ", \"loop_area\": " + JsonNumber(a.loop.area) +
                      ", \"loop_area_percent\": " + JsonNumber(a.loop.percent);
    if (!a.loop.noLoop.empty()) {
        out += ", \"loop_area_reason\": " + JsonString(a.loop.noLoop);
    }
    out += ", \"units\": {\"stress\": " + JsonString(UnitName(units.stress)) +
           ", \"viscosity\": " + JsonString(UnitName(units.viscosity)) +
           ", \"loop_area\": " + JsonString(UnitIn("Pa/s", units)) + "}";
    out += ", \"loop_area_shown\": " +
           JsonNumber(a.loop.area ? std::optional(InUnits(*a.loop.area, "Pa/s", units).value)
                                  : std::nullopt);
    out += ", \"models\": [";
    bool first = true;
    for (const ModelFit& fit : a.fits) {
        // A model that cannot be fitted has no numbers to give; its reason goes to stderr.
        if (!fit.ok) {
            continue;
        }
        std::string values, errors;
        for (int j = 0; j < fit.ParameterCount(); ++j) {
            const std::string key =
                std::string(j ? ", " : "") + "\"" + FlowParameterKey(fit.model, j) + "\": ";
            values += key + JsonNumber(fit.parameters[j].value);
            errors += key + JsonNumber(fit.parameters[j].stdError);
        }
        out += std::string(first ? "" : ", ") + "{\"model\": \"" + fit.Name() +
               "\", \"parameters\": {" + values + "}, \"std_errors\": {" + errors +
               "}, \"at_bound\": [" + AtBoundKeys(fit, "\"") + "], \"r2\": " + JsonNumber(fit.r2) +
               ", \"rmse\": " + JsonNumber(fit.rmse) + ", \"aicc\": " + JsonNumber(fit.aicc) +
               ", \"shown\": " + ShownJson(fit, units) + "}";
        first = false;
    }
    out += "], \"best\": ";
    out += a.best ? std::string("\"") + FlowModelName(*a.best) + "\"" : "null";
    if (!methodMembers.empty()) {
        out += ", " + methodMembers;
    }
    // A data file keeps no temperature; an archived run always tells its own.
    if (temperature) {
        out += ", \"temperature\": " + TemperatureJson(*temperature);
    }
    out += "}\n";
    std::fputs(out.c_str(), stdout);
}

void PrintTable(const FlowAnalysis& a, const UnitChoice& units) {
    std::printf("points %d, fitted %d (%s-curve, %s residuals", a.points, a.fittedPoints,
                SegmentName(a.segment), FitObjectiveName(a.objective));
    if (a.dMin && a.dMax) {
        std::printf(", D %.6g to %.6g 1/s", *a.dMin, *a.dMax);
    } else if (a.dMin || a.dMax) {
        std::printf(", D %s %.6g 1/s", a.dMin ? ">=" : "<=", a.dMin ? *a.dMin : *a.dMax);
    }
    if (a.dMin || a.dMax) {
        std::printf("; %d outside that range", a.outsideRange);
    }
    if (a.leftOut > 0) {
        std::printf("; %d left out: D <= 0 or not a number%s", a.leftOut,
                    a.objective == FitObjective::Relative ? ", or tau <= 0" : "");
    }
    std::printf(")\n");
    if (a.outOfRange > 0) {
        std::printf("%d out-of-range %s left out of every result\n", a.outOfRange,
                    a.outOfRange == 1 ? "reading" : "readings");
    }
    if (a.loop.area) {
        const ShownValue area = InUnits(*a.loop.area, "Pa/s", units);
        std::printf("loop area %s %s", Shown(area.value).c_str(), area.unit.c_str());
        if (a.loop.percent && std::isfinite(*a.loop.percent)) {
            std::printf(", %s %% of the area under the up-curve",
                        Shown(*a.loop.percent, "%.4g").c_str());
        }
        std::printf("\n");
    } else {
        std::printf("loop area: no loop (%s)\n", a.loop.noLoop.c_str());
    }
    std::printf("\n%-18s %-6s %14s %14s  %s\n", "model", "param", "value", "std error", "unit");
    for (const ModelFit& fit : a.fits) {
        if (!fit.ok) {
            std::printf("%-18s cannot fit: %s\n", fit.Name(), fit.failure.c_str());
            continue;
        }
        for (int j = 0; j < fit.ParameterCount(); ++j) {
            const char* siUnit = FlowParameterUnit(fit.model, j);
            const double perUnit = SiPerUnit(siUnit, units);
            const std::string error = fit.parameters[j].stdError
                                          ? Shown(*fit.parameters[j].stdError / perUnit)
                                          : "at bound";
            std::printf("%-18s %-6s %14s %14s  %s\n", j == 0 ? fit.Name() : "",
                        FlowParameterKey(fit.model, j),
                        Shown(fit.parameters[j].value / perUnit).c_str(), error.c_str(),
                        UnitIn(siUnit, units).c_str());
        }
        const std::string r2 = fit.r2 ? Shown(*fit.r2, "%.6f") : "-";
        std::printf("%-18s R² %s  RMSE %s %s  AICc %s\n", "", r2.c_str(),
                    Shown(StressIn(fit.rmse, units.stress)).c_str(), UnitName(units.stress),
                    Shown(fit.aicc).c_str());
    }
    if (a.best) {
        std::printf("\nbest by AICc: %s", FlowModelName(*a.best));
        // A bound the best model leans on is part of the answer: the fluid wants a value the
        // model does not allow (a negative eta_inf, say), and the operator should know.
        if (const ModelFit* best = a.Find(*a.best); best != nullptr) {
            if (const std::string held = AtBoundKeys(*best, ""); !held.empty()) {
                std::printf(" (%s at bound 0)", held.c_str());
            }
        }
        std::printf("\n");
    }
    if (const std::optional<YieldStress> yield = YieldStressOf(a)) {
        std::printf("yield stress: %s %s (%s)\n",
                    Shown(StressIn(yield->value, units.stress)).c_str(), UnitName(units.stress),
                    FlowModelName(yield->model));
    }
}

} // namespace

int main(int argc, char** argv) {
    PrepareTool();
    const CTool tool("velk-fit", kUsage);
    Request request;
    if (const std::optional<int> done =
            tool.ReadRequest(request, [&] { return ParseArguments(argc, argv); })) {
        return *done;
    }
    // Qt SQL loads its drivers through the application object.
    QCoreApplication app(argc, argv);
    std::vector<double> d, tau;
    std::vector<std::uint8_t> flags;
    std::optional<RunTemperature> temperature;
    if (!LoadPoints(tool, request, d, tau, flags, temperature)) {
        return kExitInput;
    }
    std::optional<LoadedMethod> method;
    if (!request.method.empty()) {
        method = LoadMethod(tool, request.method, request.run);
        if (!method) {
            return kExitInput;
        }
        request.analysis = AnalysisRequestOf(method->method);
        request.units = method->method.units.Over(request.units);
    }
    const FlowSamples samples{d, tau, flags};
    FlowAnalysis analysis = AnalyseFlowCurve(samples, request.analysis);
    std::optional<MethodResults> results;
    if (method) {
        const std::vector<ReferenceCurve> references = ReadReferences(tool, *method, request.run);
        results = EvaluateMethod(method->method, samples, analysis, references,
                                 temperature.value_or(RunTemperature{}));
    }
    if (request.json) {
        for (const ModelFit& fit : analysis.fits) {
            if (!fit.ok) {
                tool.Say(std::string(fit.Name()) + " cannot fit: " + fit.failure);
            }
        }
        PrintJson(analysis, request.units,
                  results ? ResultsJsonMembers(method->method, *results) : "", temperature);
    } else {
        PrintTable(analysis, request.units);
        if (results) {
            std::printf("\n%s", ResultsTable(method->method, *results).c_str());
        }
    }
    std::fflush(stdout);
    return results && !results->pass ? kExitVerdictFail : kExitDone;
}
