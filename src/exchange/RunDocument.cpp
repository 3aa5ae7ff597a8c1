// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunDocument.h"

#include "Export.h"
#include "StrictJson.h"

#include <charconv>
#include <cmath>
#include <limits>

using nlohmann::json;
// Written in the order docs/exchange.md describes, for people reading the file.
using ojson = nlohmann::ordered_json;
using strictjson::Fault;
using strictjson::Node;
using strictjson::Quoted;

namespace {

constexpr const char* kFormat = "velk-run";
constexpr const char* kTempSources[] = {"probe", "typed", "none"};

ojson Text(const QString& text) {
    return text.toStdString();
}

ojson OptionalNumber(double value) {
    return std::isnan(value) ? ojson(nullptr) : ojson(value);
}

ojson OptionalNumber(const std::optional<double>& value) {
    return value ? ojson(*value) : ojson(nullptr);
}

// A converted value: JSON has no infinity, and tau/D is one where D is 0.
ojson Converted(double value) {
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return OptionalNumber(value);
}

double ReadConverted(const Node& node) {
    const json& v = node.Value();
    if (v.is_null()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (v.is_string()) {
        const std::string text = v.get<std::string>();
        if (text == "inf" || text == "-inf") {
            return text == "inf" ? HUGE_VAL : -HUGE_VAL;
        }
        node.Fail("must be a number, null, \"inf\" or \"-inf\"");
    }
    return node.Number();
}

double ReadOptionalNumber(const Node& parent, const char* key) {
    return parent.HasValue(key) ? parent.At(key).Number()
                                : std::numeric_limits<double>::quiet_NaN();
}

std::optional<double> ReadOptional(const Node& parent, const char* key) {
    if (!parent.HasValue(key)) {
        return std::nullopt;
    }
    return parent.At(key).Number();
}

int ReadInt(const Node& node, long long low, long long high) {
    const long long value = node.Integer(low);
    if (value > high) {
        node.Fail("must be a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high));
    }
    return static_cast<int>(value);
}

QString ReadText(const Node& parent, const char* key) {
    return parent.Has(key) ? QString::fromStdString(parent.At(key).String()) : QString();
}

QDateTime ReadTime(const Node& node) {
    const std::optional<QDateTime> time = ParseUtc(QString::fromStdString(node.String()));
    if (!time) {
        node.Fail("must be a UTC time such as \"2026-12-17T09:30:00.250Z\"");
    }
    return *time;
}

int ReadRange(const Node& node) {
    const int multiplier = ReadInt(node, 1, 100);
    if (multiplier != 1 && multiplier != 10 && multiplier != 100) {
        node.Fail("must be one of 1, 10 or 100");
    }
    return RangeFromMultiplier(multiplier);
}

int ReadHead(const Node& node) {
    const QString name = QString::fromStdString(node.Name());
    const int head = HeadFromName(name);
    if (HeadName(head) != name) {
        node.Fail("is no measuring head of this instrument: " + Quoted(name.toStdString()));
    }
    return head;
}

ojson InstrumentJson(const RunInfo& i) {
    return ojson{{"head", Text(HeadName(i.head))},
                 {"tau_range", RangeMultiplier(i.tauRange)},
                 {"d_range", RangeMultiplier(i.dRange)},
                 {"t0", i.t0},
                 {"t1", i.t1},
                 {"t2", i.t2},
                 {"d_threshold", i.dThreshold},
                 {"tau_threshold", i.tauThreshold},
                 {"port", Text(i.port)},
                 {"device", Text(i.device)}};
}

void ReadInstrument(const Node& node, RunInfo& i) {
    node.ExpectObject({"head", "tau_range", "d_range", "t0", "t1", "t2", "d_threshold",
                       "tau_threshold", "port", "device"});
    i.head = ReadHead(node.At("head"));
    i.tauRange = ReadRange(node.At("tau_range"));
    i.dRange = ReadRange(node.At("d_range"));
    i.t0 = node.At("t0").Number();
    i.t1 = node.At("t1").Number();
    i.t2 = node.At("t2").Number();
    i.dThreshold = node.At("d_threshold").Number();
    i.tauThreshold = node.At("tau_threshold").Number();
    i.port = ReadText(node, "port");
    i.device = ReadText(node, "device");
}

ojson TemperatureJson(const RunInfo& i) {
    return ojson{{"set_c", OptionalNumber(i.tempSetC)}, {"tolerance_k", OptionalNumber(i.tempTolK)},
                 {"source", Text(i.tempSource)},        {"wait_skipped", i.tempWaitSkipped},
                 {"min_c", OptionalNumber(i.tempMinC)}, {"mean_c", OptionalNumber(i.tempMeanC)},
                 {"max_c", OptionalNumber(i.tempMaxC)}};
}

void ReadTemperature(const Node& node, RunInfo& i) {
    node.ExpectObject(
        {"set_c", "tolerance_k", "source", "wait_skipped", "min_c", "mean_c", "max_c"});
    i.tempSetC = ReadOptionalNumber(node, "set_c");
    i.tempTolK = ReadOptionalNumber(node, "tolerance_k");
    const Node source = node.At("source");
    const std::string name = source.String();
    if (std::find(std::begin(kTempSources), std::end(kTempSources), name) ==
        std::end(kTempSources)) {
        source.Fail("must be one of probe, typed or none, not " + Quoted(name));
    }
    i.tempSource = QString::fromStdString(name);
    i.tempWaitSkipped = node.Has("wait_skipped") && node.At("wait_skipped").Bool();
    i.tempMinC = ReadOptionalNumber(node, "min_c");
    i.tempMeanC = ReadOptionalNumber(node, "mean_c");
    i.tempMaxC = ReadOptionalNumber(node, "max_c");
}

ojson ReadingJson(const ArchivedSample& s) {
    return ojson{{"idx", s.idx},
                 {"t_ms", s.tMs},
                 {"raw_tau", s.rawTau},
                 {"raw_d", s.rawD},
                 {"d", Converted(s.d)},
                 {"tau", Converted(s.tau)},
                 {"ratio", Converted(s.ratio)},
                 {"flags", s.flags},
                 {"temp_c", OptionalNumber(s.tempC)}};
}

ArchivedSample ReadReading(const Node& node) {
    node.ExpectObject({"idx", "t_ms", "raw_tau", "raw_d", "d", "tau", "ratio", "flags", "temp_c"});
    ArchivedSample s;
    s.idx = ReadInt(node.At("idx"), 0, std::numeric_limits<int>::max());
    s.tMs = ReadInt(node.At("t_ms"), 0, std::numeric_limits<int>::max());
    s.rawTau = static_cast<std::uint16_t>(ReadInt(node.At("raw_tau"), 0, 0xFFFF));
    s.rawD = static_cast<std::uint16_t>(ReadInt(node.At("raw_d"), 0, 0xFFFF));
    s.d = ReadConverted(node.At("d"));
    s.tau = ReadConverted(node.At("tau"));
    s.ratio = ReadConverted(node.At("ratio"));
    s.flags = ReadInt(node.At("flags"), 0, 7);
    s.tempC = node.HasValue("temp_c") ? node.At("temp_c").Number()
                                      : std::numeric_limits<double>::quiet_NaN();
    return s;
}

ojson ResultJson(const ResultValue& r) {
    ojson o{{"name", r.name},
            {"value", OptionalNumber(r.value)},
            {"unit", r.unit},
            {"low", OptionalNumber(r.low)},
            {"high", OptionalNumber(r.high)},
            {"pass", r.pass ? ojson(*r.pass) : ojson(nullptr)}};
    if (!r.reason.empty()) {
        o["reason"] = r.reason;
    }
    return o;
}

ResultValue ReadResult(const Node& node) {
    node.ExpectObject({"name", "value", "unit", "low", "high", "pass", "reason"});
    ResultValue r;
    r.name = node.At("name").Name();
    r.value = ReadOptional(node, "value");
    r.unit = node.Has("unit") ? node.At("unit").String() : std::string();
    r.low = ReadOptional(node, "low");
    r.high = ReadOptional(node, "high");
    if (node.HasValue("pass")) {
        r.pass = node.At("pass").Bool();
    }
    r.reason = node.Has("reason") ? node.At("reason").String() : std::string();
    return r;
}

ojson SignatureJson(const Signature& s) {
    ojson o{{"signer", Text(s.signer)},           {"full_name", Text(s.fullName)},
            {"signed_utc", Text(s.signedUtc)},    {"meaning", MeaningName(s.meaning)},
            {"fingerprint", Text(s.fingerprint)}, {"voided", s.voided}};
    if (s.voided) {
        o["voided_utc"] = Text(s.voidedUtc);
        o["void_reason"] = Text(s.voidReason);
    }
    return o;
}

Signature ReadSignature(const Node& node) {
    node.ExpectObject({"signer", "full_name", "signed_utc", "meaning", "fingerprint", "voided",
                       "voided_utc", "void_reason"});
    Signature s;
    s.signer = QString::fromStdString(node.At("signer").Name());
    s.fullName = ReadText(node, "full_name");
    s.signedUtc = FormatUtc(ReadTime(node.At("signed_utc")));
    const Node meaning = node.At("meaning");
    const std::optional<SignMeaning> parsed = ParseMeaning(meaning.String());
    if (!parsed) {
        meaning.Fail("must be \"reviewed\" or \"approved\"");
    }
    s.meaning = *parsed;
    s.fingerprint = QString::fromStdString(node.At("fingerprint").Name());
    s.voided = node.Has("voided") && node.At("voided").Bool();
    if (s.voided) {
        s.voidedUtc = FormatUtc(ReadTime(node.At("voided_utc")));
        s.voidReason = ReadText(node, "void_reason");
    }
    return s;
}

RunDocument ReadRun(const Node& root) {
    root.ExpectObject({"$schema",         "format",      "format_version", "uid",
                       "program_version", "started_utc", "ended_utc",      "end_reason",
                       "instrument",      "sample",      "temperature",    "method",
                       "readings",        "results",     "verdict",        "warnings",
                       "origin",          "retired_utc", "signatures",     "fingerprint"});
    const Node format = root.At("format");
    if (format.String() != kFormat) {
        format.Fail(std::string("must be \"") + kFormat + "\"");
    }
    const Node version = root.At("format_version");
    if (version.Integer(1) > kRunDocumentVersion) {
        version.Fail("is newer than this program reads (" + std::to_string(kRunDocumentVersion) +
                     "); use a newer Velk");
    }
    RunDocument doc;
    RunSummary& summary = doc.run.summary;
    RunInfo& info = summary.info;
    info.uid = QString::fromStdString(root.At("uid").Name());
    info.programVersion = ReadText(root, "program_version");
    info.startedUtc = ReadTime(root.At("started_utc"));
    if (root.HasValue("ended_utc")) {
        summary.endedUtc = ReadTime(root.At("ended_utc"));
    }
    if (root.HasValue("end_reason")) {
        const Node reason = root.At("end_reason");
        summary.endReason = ParseEndReason(QString::fromStdString(reason.String()));
        if (!summary.endReason) {
            reason.Fail("must be one of time, stopped, capacity, instrument_lost or interrupted");
        }
    }
    ReadInstrument(root.At("instrument"), info);
    const Node sample = root.At("sample");
    sample.ExpectObject({"name", "operator", "notes"});
    info.sample = ReadText(sample, "name");
    info.operatorName = ReadText(sample, "operator");
    info.notes = ReadText(sample, "notes");
    if (root.Has("temperature")) {
        ReadTemperature(root.At("temperature"), info);
    }
    if (root.HasValue("method")) {
        const Node method = root.At("method");
        method.ExpectObject({"uid", "version", "name", "definition"});
        info.methodUid = QString::fromStdString(method.At("uid").Name());
        info.methodVersion = ReadInt(method.At("version"), 1, 1 << 30);
        if (method.HasValue("definition")) {
            const Node definition = method.At("definition");
            MethodError error;
            doc.method = MethodFromJson(definition.Value().dump(), error);
            if (!doc.method) {
                throw Fault{definition.Path() + error.path, error.message};
            }
            if (doc.method->uid.empty()) {
                doc.method->uid = info.methodUid.toStdString();
            }
            if (doc.method->uid != info.methodUid.toStdString() ||
                doc.method->version != *info.methodVersion) {
                definition.Fail("is another method than the uid and version above name");
            }
        }
    }
    const Node readings = root.At("readings");
    const std::size_t count = readings.ArraySize();
    doc.run.samples.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Node reading = readings.At(k);
        doc.run.samples.push_back(ReadReading(reading));
        if (k > 0 && doc.run.samples[k].idx <= doc.run.samples[k - 1].idx) {
            reading.At("idx").Fail("must be above the reading before");
        }
    }
    summary.sampleCount = static_cast<int>(count);
    if (root.Has("results")) {
        const Node results = root.At("results");
        for (std::size_t k = 0; k < results.ArraySize(); ++k) {
            doc.results.push_back(ReadResult(results.At(k)));
        }
    }
    if (root.HasValue("verdict")) {
        const Node verdict = root.At("verdict");
        const std::string text = verdict.String();
        if (text != "pass" && text != "fail") {
            verdict.Fail("must be \"pass\", \"fail\" or null");
        }
        summary.verdict = QString::fromStdString(text);
    }
    if (!summary.verdict.isEmpty() && info.methodUid.isEmpty()) {
        root.At("verdict").Fail("needs the method the run was evaluated by");
    }
    if (!doc.results.empty() && info.methodUid.isEmpty()) {
        root.At("results").Fail("needs the method the run was evaluated by");
    }
    if (root.Has("warnings")) {
        const Node warnings = root.At("warnings");
        for (std::size_t k = 0; k < warnings.ArraySize(); ++k) {
            doc.warnings.push_back(warnings.At(k).String());
        }
    }
    if (root.Has("origin")) {
        const Node origin = root.At("origin");
        origin.ExpectObject({"kind", "file", "sha256", "profile"});
        const Node kind = origin.At("kind");
        if (kind.String() != "table") {
            kind.Fail("must be \"table\"");
        }
        info.originKind = QStringLiteral("table");
        info.originFile = QString::fromStdString(origin.At("file").String());
        const Node sha = origin.At("sha256");
        const std::string sha256 = sha.String();
        if (sha256.size() != 64 ||
            sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
            sha.Fail("must be 64 lower-case hexadecimal digits");
        }
        info.originSha256 = QString::fromStdString(sha256);
        info.originProfile = ReadText(origin, "profile");
    }
    if (root.HasValue("retired_utc")) {
        summary.retiredUtc = ReadTime(root.At("retired_utc"));
    }
    if (root.Has("signatures")) {
        const Node signatures = root.At("signatures");
        for (std::size_t k = 0; k < signatures.ArraySize(); ++k) {
            doc.signatures.push_back(ReadSignature(signatures.At(k)));
        }
    }
    if (root.Has("fingerprint")) {
        doc.fingerprint = root.At("fingerprint").Name();
    }
    return doc;
}

void AppendNumber(std::string& out, std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return;
    }
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, *value);
    out.append(text, r.ptr);
}

} // namespace

std::string ExchangeError::Text() const {
    return (path.empty() ? std::string("the document") : path) + ": " + message;
}

std::vector<std::string> RunWarnings(const RunData& run) {
    std::vector<std::string> warnings;
    int tauOut = 0, dOut = 0, tempOut = 0;
    for (const ArchivedSample& s : run.samples) {
        tauOut += (s.flags & kFlagTauOutOfRange) != 0;
        dOut += (s.flags & kFlagDOutOfRange) != 0;
        tempOut += (s.flags & kFlagTempOutOfTolerance) != 0;
    }
    const auto count = [](int n, const char* what) {
        return std::to_string(n) + (n == 1 ? " reading " : " readings ") + what;
    };
    if (tauOut > 0) {
        warnings.push_back(count(tauOut, "at the end of the tau scale"));
    }
    if (dOut > 0) {
        warnings.push_back(count(dOut, "at the end of the D scale"));
    }
    if (tempOut > 0) {
        warnings.push_back(count(tempOut, "outside the temperature tolerance"));
    }
    const RunInfo& i = run.summary.info;
    if (i.tempWaitSkipped) {
        warnings.push_back("the run started before the temperature was reached");
    }
    if (!run.summary.endedUtc) {
        warnings.push_back("the run has no end: it was still being recorded");
    } else if (run.summary.endReason && *run.summary.endReason != EndReason::Time) {
        warnings.push_back(std::string("the run ended early: ") +
                           EndReasonName(*run.summary.endReason));
    }
    return warnings;
}

std::string RunDocumentToJson(const RunDocument& document) {
    const RunSummary& summary = document.run.summary;
    const RunInfo& i = summary.info;
    ojson root = ojson::object();
    root["format"] = kFormat;
    root["format_version"] = kRunDocumentVersion;
    root["uid"] = Text(i.uid);
    root["program_version"] = Text(i.programVersion);
    root["started_utc"] = Text(FormatUtc(i.startedUtc));
    root["ended_utc"] = summary.endedUtc ? Text(FormatUtc(*summary.endedUtc)) : ojson(nullptr);
    root["end_reason"] = summary.endReason ? ojson(EndReasonName(*summary.endReason)) : ojson();
    root["instrument"] = InstrumentJson(i);
    root["sample"] = ojson{
        {"name", Text(i.sample)}, {"operator", Text(i.operatorName)}, {"notes", Text(i.notes)}};
    root["temperature"] = TemperatureJson(i);
    if (i.methodUid.isEmpty() || !i.methodVersion) {
        root["method"] = nullptr;
    } else {
        ojson method{{"uid", Text(i.methodUid)}, {"version", *i.methodVersion}};
        if (document.method) {
            method["name"] = document.method->name;
            method["definition"] = ojson::parse(MethodToJson(*document.method));
        }
        root["method"] = method;
    }
    ojson readings = ojson::array();
    for (const ArchivedSample& s : document.run.samples) {
        readings.push_back(ReadingJson(s));
    }
    root["readings"] = std::move(readings);
    ojson results = ojson::array();
    for (const ResultValue& r : document.results) {
        results.push_back(ResultJson(r));
    }
    root["results"] = std::move(results);
    root["verdict"] = summary.verdict.isEmpty() ? ojson(nullptr) : Text(summary.verdict);
    root["warnings"] = RunWarnings(document.run);
    if (!i.originKind.isEmpty()) {
        root["origin"] = ojson{{"kind", Text(i.originKind)},
                               {"file", Text(i.originFile)},
                               {"sha256", Text(i.originSha256)},
                               {"profile", Text(i.originProfile)}};
    }
    if (summary.retiredUtc) {
        root["retired_utc"] = Text(FormatUtc(*summary.retiredUtc));
    }
    if (!document.signatures.empty()) {
        ojson signatures = ojson::array();
        for (const Signature& signature : document.signatures) {
            signatures.push_back(SignatureJson(signature));
        }
        root["signatures"] = std::move(signatures);
    }
    if (!document.fingerprint.empty()) {
        root["fingerprint"] = document.fingerprint;
    }
    return root.dump(2) + "\n";
}

std::optional<RunDocument> RunDocumentFromJson(const std::string& text, ExchangeError& error) {
    return strictjson::ReadDocument<RunDocument>(text, error, ReadRun);
}

std::string FormatLimsCsv(const std::vector<RunDocument>& documents) {
    std::string out = std::string(kLimsCsvHeader) + "\r\n";
    for (const RunDocument& doc : documents) {
        const RunSummary& s = doc.run.summary;
        const RunInfo& i = s.info;
        const std::string method = doc.method ? doc.method->name : std::string();
        const std::string version = i.methodVersion ? std::to_string(*i.methodVersion) : "";
        for (const ResultValue& r : doc.results) {
            out += CsvField(i.uid.toStdString()) + ',' + CsvField(i.sample.toStdString()) + ',' +
                   CsvField(method) + ',' + version + ',' + CsvField(r.name) + ',';
            AppendNumber(out, r.value);
            out += ',' + CsvField(r.unit) + ',';
            AppendNumber(out, r.low);
            out += ',';
            AppendNumber(out, r.high);
            out += ',';
            out += r.pass ? (*r.pass ? "true" : "false") : "";
            out += ',' + s.verdict.toStdString() + ',' +
                   (s.endedUtc ? FormatUtc(*s.endedUtc).toStdString() : std::string()) + ',' +
                   CsvField(i.operatorName.toStdString()) + "\r\n";
        }
    }
    return out;
}
