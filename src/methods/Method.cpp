// SPDX-License-Identifier: GPL-3.0-or-later
#include "Method.h"

#include "Instrument.h"
#include "MethodUnits.h"
#include "RunSettings.h"
#include "StrictJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <set>

using nlohmann::json;

namespace {

constexpr const char* kResultTypeNames[] = {
    "viscosity_at", "stress_at",         "parameter", "viscosity_ratio", "hysteresis_at",
    "loop_area",    "loop_area_percent", "api_rp13",  "golden_band",     "temperature"};
constexpr const char* kApiFigures[] = {"r600", "r300", "r200", "r100", "r6",  "r3", "pv",
                                       "yp",   "lsyp", "n",    "k",    "n_a", "k_a"};
constexpr const char* kSampleFieldNames[] = {"sample", "operator", "notes"};
// Statistics a parameter result may name beside the models' parameter keys.
constexpr const char* kFitStatistics[] = {"r2", "rmse", "yield_stress"};

using strictjson::Fault;
using strictjson::Node;
using strictjson::NumberText;
using strictjson::PointerKey;
using strictjson::Quoted;

template <typename T, typename FromName>
T Choice(const Node& node, FromName fromName, const std::string& choices) {
    const std::string text = node.String();
    const std::optional<T> value = fromName(text);
    if (!value) {
        node.Fail("must be one of " + choices + ", not " + Quoted(text));
    }
    return *value;
}

std::string ModelChoices() {
    std::string text;
    for (FlowModel m : kAllFlowModels) {
        text += std::string(text.empty() ? "" : ", ") + FlowModelName(m);
    }
    return text;
}

MethodInstrument ReadInstrument(const Node& node) {
    node.ExpectObject({"head", "tau_range", "d_range", "t0", "t1", "t2", "d_threshold",
                       "tau_threshold", "temp_set_c", "temp_tol_k"});
    MethodInstrument in;
    if (node.Has("head")) {
        in.head = Choice<int>(node.At("head"), HeadIndex, std::string(HeadChoices()));
    }
    for (const auto& [key, target] :
         {std::pair{"tau_range", &in.tauRange}, std::pair{"d_range", &in.dRange}}) {
        if (!node.Has(key)) {
            continue;
        }
        const Node range = node.At(key);
        const double value = range.Number();
        const std::optional<int> index = RangeIndex(NumberText(value));
        if (!index) {
            range.Fail("must be one of 1, 10 or 100");
        }
        *target = *index;
    }
    for (const auto& [key, target] :
         {std::pair{"t0", &in.t0}, std::pair{"t1", &in.t1}, std::pair{"t2", &in.t2}}) {
        if (node.Has(key)) {
            *target = node.At(key).Number(kMinutesRange);
        }
    }
    for (const auto& [key, target] :
         {std::pair{"d_threshold", &in.dThreshold}, std::pair{"tau_threshold", &in.tauThreshold}}) {
        if (node.Has(key)) {
            *target = node.At(key).Number(kThresholdRange);
        }
    }
    // A set-point means nothing to a result without its tolerance, nor a tolerance without it.
    if (node.Has("temp_set_c") != node.Has("temp_tol_k")) {
        node.Fail("needs temp_set_c and temp_tol_k together");
    }
    if (node.Has("temp_set_c")) {
        in.tempSetC = node.At("temp_set_c").Number(kTempRange);
        in.tempTolK = node.At("temp_tol_k").Number(kTempToleranceRange);
    }
    return in;
}

std::optional<FlowModel> ModelOrBest(const Node& node) {
    if (node.String() == "best") {
        return std::nullopt;
    }
    return Choice<FlowModel>(node, FlowModelFromName, "best, " + ModelChoices());
}

MethodAnalysis ReadAnalysis(const Node& node) {
    node.ExpectObject({"segment", "model", "objective", "d_min", "d_max"});
    MethodAnalysis a;
    if (node.Has("segment")) {
        const Node segment = node.At("segment");
        a.segment = segment.String() == "auto"
                        ? Segment::Auto
                        : Choice<Segment>(segment, SegmentFromName, "auto, up, down or all");
    }
    if (node.Has("model")) {
        a.model = ModelOrBest(node.At("model"));
    }
    if (node.Has("objective")) {
        a.objective = Choice<FitObjective>(node.At("objective"), FitObjectiveFromName,
                                           "absolute or relative");
    }
    if (node.Has("d_min")) {
        a.dMin = node.At("d_min").Number(ValueRange{0.0, HUGE_VAL});
    }
    if (node.Has("d_max")) {
        a.dMax = node.At("d_max").Number(ValueRange{0.0, HUGE_VAL});
        if (a.dMin && *a.dMin > *a.dMax) {
            node.At("d_max").Fail("must not be below d_min");
        }
    }
    return a;
}

// Whether some model (or the given one) has a parameter of this key.
bool IsParameterKey(std::optional<FlowModel> model, std::string_view key) {
    for (FlowModel m : kAllFlowModels) {
        if (model && m != *model) {
            continue;
        }
        for (int j = 0; j < FlowParameterCount(m); ++j) {
            if (key == FlowParameterKey(m, j)) {
                return true;
            }
        }
    }
    return false;
}

ReferenceSource ReadReference(const Node& node) {
    node.ExpectObject({"run", "file"});
    ReferenceSource source;
    if (node.Has("run") == node.Has("file")) {
        node.Fail("needs either \"run\" (an archived run's id) or \"file\" (a data file)");
    }
    if (node.Has("run")) {
        source.run = node.At("run").Integer(1);
    } else {
        source.file = node.At("file").Name();
    }
    return source;
}

ResultDefinition ReadResult(const Node& node) {
    if (!node.Value().is_object()) {
        node.Fail("must be an object");
    }
    ResultDefinition r;
    r.name = node.At("name").Name();
    const Node typeNode = node.At("type");
    std::string types;
    for (const char* t : kResultTypeNames) {
        types += std::string(types.empty() ? "" : ", ") + t;
    }
    r.type = Choice<ResultType>(typeNode, ResultTypeFromName, types);
    switch (r.type) {
    case ResultType::ViscosityAt:
    case ResultType::StressAt:
        node.ExpectObject({"name", "type", "d", "segment", "unit", "low", "high"});
        r.d = node.At("d").Positive();
        break;
    case ResultType::HysteresisAt:
        node.ExpectObject({"name", "type", "d", "unit", "low", "high"});
        r.d = node.At("d").Positive();
        break;
    case ResultType::ViscosityRatio:
        node.ExpectObject({"name", "type", "d1", "d2", "segment", "unit", "low", "high"});
        r.d1 = node.At("d1").Positive();
        r.d2 = node.At("d2").Positive();
        break;
    case ResultType::Parameter: {
        node.ExpectObject(
            {"name", "type", "model", "parameter", "std_error", "unit", "low", "high"});
        if (node.Has("model")) {
            r.model = ModelOrBest(node.At("model"));
        }
        const Node parameter = node.At("parameter");
        r.parameter = parameter.String();
        const bool statistic = std::find_if(std::begin(kFitStatistics), std::end(kFitStatistics),
                                            [&](const char* s) { return r.parameter == s; }) !=
                               std::end(kFitStatistics);
        if (!statistic && !IsParameterKey(r.model, r.parameter)) {
            parameter.Fail(Quoted(r.parameter) + " is no parameter of " +
                           (r.model ? FlowModelName(*r.model) : "any model") +
                           ", nor r2, rmse or yield_stress");
        }
        if (node.Has("std_error")) {
            r.stdError = node.At("std_error").Bool();
            if (r.stdError && statistic) {
                node.At("std_error").Fail(Quoted(r.parameter) + " has no standard error");
            }
        }
        break;
    }
    case ResultType::LoopArea:
    case ResultType::LoopAreaPercent:
        node.ExpectObject({"name", "type", "unit", "low", "high"});
        break;
    case ResultType::ApiRp13: {
        node.ExpectObject({"name", "type", "figure", "segment", "unit", "low", "high"});
        const Node figure = node.At("figure");
        r.figure = figure.String();
        const auto figures = ApiFigures();
        if (std::find_if(figures.begin(), figures.end(),
                         [&](const char* f) { return r.figure == f; }) == figures.end()) {
            std::string choices;
            for (const char* f : figures) {
                choices += std::string(choices.empty() ? "" : ", ") + f;
            }
            figure.Fail("must be one of " + choices + ", not " + Quoted(r.figure));
        }
        break;
    }
    case ResultType::GoldenBand:
        // The band is the limit: its value is the largest deviation, which must stay within it.
        node.ExpectObject({"name", "type", "reference", "tolerance", "segment", "unit"});
        r.reference = ReadReference(node.At("reference"));
        r.tolerance = node.At("tolerance").Positive();
        r.high = r.tolerance;
        break;
    case ResultType::Temperature:
        // Like the band: the value is the largest deviation from the set-point, the tolerance
        // its limit.
        node.ExpectObject({"name", "type", "tolerance", "unit"});
        if (node.Has("tolerance")) {
            r.tolerance = node.At("tolerance").Number(kTempToleranceRange);
        }
        break;
    }
    if (node.Has("segment")) {
        const Node segment = node.At("segment");
        r.segment = Choice<Segment>(segment, SegmentFromName, "up, down or all");
    }
    if (node.Has("unit")) {
        const Node unit = node.At("unit");
        r.unit = unit.String();
        const Quantity quantity = QuantityOf(r);
        if (!UnitFactor(quantity, r.unit)) {
            unit.Fail("must be " + UnitChoices(quantity) + " for this result, not " +
                      Quoted(r.unit));
        }
    }
    if (node.Has("low")) {
        r.low = node.At("low").Number();
    }
    if (node.Has("high")) {
        r.high = node.At("high").Number();
        if (r.low && *r.low > *r.high) {
            node.At("high").Fail("must not be below low");
        }
    }
    return r;
}

Method ReadMethod(const Node& root) {
    root.ExpectObject({"$schema", "name", "version", "uid", "description", "instrument",
                       "required_fields", "analysis", "results", "report", "export"});
    Method m;
    m.name = root.At("name").Name();
    m.version = static_cast<int>(std::min<long long>(root.At("version").Integer(1), 1 << 30));
    if (root.Has("uid")) {
        m.uid = root.At("uid").Name();
    }
    if (root.Has("description")) {
        m.description = root.At("description").String();
    }
    if (root.Has("instrument")) {
        m.instrument = ReadInstrument(root.At("instrument"));
    }
    if (root.Has("required_fields")) {
        const Node fields = root.At("required_fields");
        for (std::size_t i = 0; i < fields.ArraySize(); ++i) {
            const Node field = fields.At(i);
            const SampleField value = Choice<SampleField>(
                field,
                [](std::string_view name) -> std::optional<SampleField> {
                    for (int k = 0; k < 3; ++k) {
                        if (name == kSampleFieldNames[k]) {
                            return static_cast<SampleField>(k);
                        }
                    }
                    return std::nullopt;
                },
                "sample, operator or notes");
            if (std::find(m.requiredFields.begin(), m.requiredFields.end(), value) !=
                m.requiredFields.end()) {
                field.Fail("is named twice");
            }
            m.requiredFields.push_back(value);
        }
    }
    if (root.Has("analysis")) {
        m.analysis = ReadAnalysis(root.At("analysis"));
    }
    const Node results = root.At("results");
    const std::size_t count = results.ArraySize();
    if (count == 0) {
        results.Fail("must name at least one result");
    }
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        m.results.push_back(ReadResult(results.At(i)));
        if (!names.insert(m.results.back().name).second) {
            results.At(i).At("name").Fail("is used by an earlier result: names must differ");
        }
    }
    if (root.Has("report")) {
        const Node report = root.At("report");
        report.ExpectObject({"title", "fits"});
        if (report.Has("title")) {
            m.report.title = report.At("title").String();
        }
        if (report.Has("fits")) {
            m.report.fits = report.At("fits").Bool();
        }
    }
    if (root.Has("export")) {
        const Node exports = root.At("export");
        exports.ExpectObject({"formats"});
        if (exports.Has("formats")) {
            const Node formats = exports.At("formats");
            for (std::size_t i = 0; i < formats.ArraySize(); ++i) {
                const Node format = formats.At(i);
                const std::string name = format.String();
                if (name != "json" && name != "lims-csv") {
                    format.Fail("must be json or lims-csv, not " + Quoted(name));
                }
                if (std::find(m.exportFormats.begin(), m.exportFormats.end(), name) !=
                    m.exportFormats.end()) {
                    format.Fail("is named twice");
                }
                m.exportFormats.push_back(name);
            }
        }
    }
    return m;
}

std::string RangeNameOf(int index) {
    return std::string(kRangeNames[static_cast<std::size_t>(index)]);
}

} // namespace

const char* ResultTypeName(ResultType type) {
    return kResultTypeNames[static_cast<int>(type)];
}

std::optional<ResultType> ResultTypeFromName(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(kResultTypeNames)); ++i) {
        if (name == kResultTypeNames[i]) {
            return static_cast<ResultType>(i);
        }
    }
    return std::nullopt;
}

const char* SampleFieldName(SampleField field) {
    return kSampleFieldNames[static_cast<int>(field)];
}

std::span<const char* const> ApiFigures() {
    return kApiFigures;
}

Quantity QuantityOf(const ResultDefinition& def) {
    switch (def.type) {
    case ResultType::ViscosityAt:
    case ResultType::HysteresisAt:
        return Quantity::Viscosity;
    case ResultType::StressAt:
        return Quantity::Stress;
    case ResultType::ViscosityRatio:
        return Quantity::Dimensionless;
    case ResultType::LoopArea:
        return Quantity::LoopArea;
    case ResultType::LoopAreaPercent:
    case ResultType::GoldenBand:
        return Quantity::Percent;
    case ResultType::Temperature:
        return Quantity::TempDifference;
    case ResultType::ApiRp13:
        if (def.figure == "pv") {
            return Quantity::Viscosity;
        }
        if (def.figure == "yp" || def.figure == "lsyp") {
            return Quantity::Stress;
        }
        if (def.figure == "k" || def.figure == "k_a") {
            return Quantity::Consistency;
        }
        return Quantity::Dimensionless;
    case ResultType::Parameter:
        if (def.parameter == "r2") {
            return Quantity::Dimensionless;
        }
        if (def.parameter == "rmse" || def.parameter == "yield_stress") {
            return Quantity::Stress;
        }
        for (FlowModel m : kAllFlowModels) {
            if (def.model && m != *def.model) {
                continue;
            }
            for (int j = 0; j < FlowParameterCount(m); ++j) {
                if (def.parameter != FlowParameterKey(m, j)) {
                    continue;
                }
                const std::string_view unit = FlowParameterUnit(m, j);
                return unit == "Pa"     ? Quantity::Stress
                       : unit == "Pa·s" ? Quantity::Viscosity
                       : unit == "s"    ? Quantity::Time
                       : unit.empty()   ? Quantity::Dimensionless
                                        : Quantity::Consistency;
            }
        }
        return Quantity::Dimensionless;
    }
    return Quantity::Dimensionless;
}

std::string MethodError::Text() const {
    return (path.empty() ? std::string("the method") : path) + ": " + message;
}

std::optional<Method> MethodFromJson(const std::string& text, MethodError& error) {
    return strictjson::ReadDocument<Method>(text, error, ReadMethod);
}

std::string MethodToJson(const Method& m) {
    json root = json::object();
    root["name"] = m.name;
    root["version"] = m.version;
    if (!m.uid.empty()) {
        root["uid"] = m.uid;
    }
    if (!m.description.empty()) {
        root["description"] = m.description;
    }
    json in = json::object();
    const MethodInstrument& i = m.instrument;
    if (i.head) {
        in["head"] = std::string(kHeads[static_cast<std::size_t>(*i.head)].name);
    }
    if (i.tauRange) {
        in["tau_range"] = std::stoi(RangeNameOf(*i.tauRange));
    }
    if (i.dRange) {
        in["d_range"] = std::stoi(RangeNameOf(*i.dRange));
    }
    for (const auto& [key, value] :
         {std::pair{"t0", i.t0}, std::pair{"t1", i.t1}, std::pair{"t2", i.t2},
          std::pair{"d_threshold", i.dThreshold}, std::pair{"tau_threshold", i.tauThreshold},
          std::pair{"temp_set_c", i.tempSetC}, std::pair{"temp_tol_k", i.tempTolK}}) {
        if (value) {
            in[key] = *value;
        }
    }
    if (!in.empty()) {
        root["instrument"] = in;
    }
    if (!m.requiredFields.empty()) {
        json fields = json::array();
        for (SampleField f : m.requiredFields) {
            fields.push_back(SampleFieldName(f));
        }
        root["required_fields"] = fields;
    }
    json a = json::object();
    a["segment"] = SegmentName(m.analysis.segment);
    a["model"] = m.analysis.model ? FlowModelName(*m.analysis.model) : "best";
    a["objective"] = FitObjectiveName(m.analysis.objective);
    if (m.analysis.dMin) {
        a["d_min"] = *m.analysis.dMin;
    }
    if (m.analysis.dMax) {
        a["d_max"] = *m.analysis.dMax;
    }
    root["analysis"] = a;
    json results = json::array();
    for (const ResultDefinition& r : m.results) {
        json o = json::object();
        o["name"] = r.name;
        o["type"] = ResultTypeName(r.type);
        switch (r.type) {
        case ResultType::ViscosityAt:
        case ResultType::StressAt:
        case ResultType::HysteresisAt:
            o["d"] = r.d;
            break;
        case ResultType::ViscosityRatio:
            o["d1"] = r.d1;
            o["d2"] = r.d2;
            break;
        case ResultType::Parameter:
            if (r.model) {
                o["model"] = FlowModelName(*r.model);
            }
            o["parameter"] = r.parameter;
            if (r.stdError) {
                o["std_error"] = true;
            }
            break;
        case ResultType::ApiRp13:
            o["figure"] = r.figure;
            break;
        case ResultType::GoldenBand:
            o["reference"] = r.reference.run ? json{{"run", *r.reference.run}}
                                             : json{{"file", r.reference.file}};
            o["tolerance"] = r.tolerance;
            break;
        case ResultType::Temperature:
            if (r.tolerance > 0.0) {
                o["tolerance"] = r.tolerance;
            }
            break;
        case ResultType::LoopArea:
        case ResultType::LoopAreaPercent:
            break;
        }
        if (r.segment) {
            o["segment"] = SegmentName(*r.segment);
        }
        if (!r.unit.empty()) {
            o["unit"] = r.unit;
        }
        if (r.type != ResultType::GoldenBand && r.type != ResultType::Temperature) {
            if (r.low) {
                o["low"] = *r.low;
            }
            if (r.high) {
                o["high"] = *r.high;
            }
        }
        results.push_back(o);
    }
    root["results"] = results;
    root["report"] = json{{"title", m.report.title}, {"fits", m.report.fits}};
    if (!m.exportFormats.empty()) {
        root["export"] = json{{"formats", m.exportFormats}};
    }
    return root.dump(2) + "\n";
}

FlowAnalysisRequest AnalysisRequestOf(const Method& method) {
    FlowAnalysisRequest request;
    request.segment = method.analysis.segment;
    request.objective = method.analysis.objective;
    request.dMin = method.analysis.dMin;
    request.dMax = method.analysis.dMax;
    if (method.analysis.model) {
        request.models = {*method.analysis.model};
        for (const ResultDefinition& r : method.results) {
            const bool named = r.type == ResultType::Parameter && r.model;
            if (named && std::find(request.models.begin(), request.models.end(), *r.model) ==
                             request.models.end()) {
                request.models.push_back(*r.model);
            }
        }
    }
    return request;
}

RunSettings RunSettingsOf(const Method& method, RunSettings base) {
    const MethodInstrument& in = method.instrument;
    base.m_head = in.head.value_or(base.m_head);
    base.m_tauRange = in.tauRange.value_or(base.m_tauRange);
    base.m_dRange = in.dRange.value_or(base.m_dRange);
    base.m_t0 = in.t0.value_or(base.m_t0);
    base.m_t1 = in.t1.value_or(base.m_t1);
    base.m_t2 = in.t2.value_or(base.m_t2);
    base.m_dThreshold = in.dThreshold.value_or(base.m_dThreshold);
    base.m_tauThreshold = in.tauThreshold.value_or(base.m_tauThreshold);
    base.m_tempSetC = in.tempSetC.value_or(base.m_tempSetC);
    base.m_tempTolK = in.tempTolK.value_or(base.m_tempTolK);
    return base;
}
