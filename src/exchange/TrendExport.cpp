// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrendExport.h"

#include "Export.h"
#include "RunDocument.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace {

using ojson = nlohmann::ordered_json;

ojson Number(const std::optional<double>& value) {
    return value ? ojson(*value) : ojson(nullptr);
}

std::string Csv(const QString& text) {
    return CsvField(text.toStdString());
}

std::string NumberText(const std::optional<double>& value) {
    std::string out;
    AppendCsvNumber(out, value);
    return out;
}

// The figures in the order every layout lists them.
std::vector<std::pair<std::string, std::string>> Figures(const Trend& t) {
    return {{"method", t.methodName.toStdString()},
            {"result", t.result.toStdString()},
            {"unit", t.unit.toStdString()},
            {"n", std::to_string(t.n)},
            {"mean", NumberText(t.mean)},
            {"sd", NumberText(t.sd)},
            {"moving_range", NumberText(t.movingRange)},
            {"sigma_estimate", SigmaEstimateName(t.estimate)},
            {"sigma", NumberText(t.sigma)},
            {"lower_control", NumberText(t.lowerControl)},
            {"upper_control", NumberText(t.upperControl)},
            {"low", NumberText(t.low)},
            {"high", NumberText(t.high)}};
}

const char* kRunColumns[] = {"run_id", "run_uid", "started_utc",    "sample",         "value",
                             "low",    "high",    "outside_limits", "outside_control"};

std::vector<std::string> RunFields(const TrendPoint& p, bool quote) {
    const auto text = [&](const QString& s) { return quote ? Csv(s) : s.toStdString(); };
    return {std::to_string(p.id),
            text(p.uid),
            FormatUtc(p.startedUtc).toStdString(),
            text(p.sample),
            NumberText(p.value),
            NumberText(p.low),
            NumberText(p.high),
            p.outsideLimits ? "true" : "false",
            p.outsideControl ? "true" : "false"};
}

// A field on one line of a tab-separated table.
std::string Flat(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string Joined(const std::vector<std::string>& fields, char separator) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i == 0 ? "" : std::string(1, separator)) + fields[i];
    }
    return line;
}

} // namespace

std::string SigmaEstimateText(SigmaEstimate estimate) {
    return estimate == SigmaEstimate::MovingRange ? "moving range: sigma = MRbar / 1.128"
                                                  : "standard deviation: sigma = sample SD (n - 1)";
}

std::string FormatTrendJson(const Trend& t) {
    ojson runs = ojson::array();
    for (const TrendPoint& p : t.points) {
        runs.push_back(ojson{{"id", p.id},
                             {"uid", p.uid.toStdString()},
                             {"started_utc", FormatUtc(p.startedUtc).toStdString()},
                             {"sample", p.sample.toStdString()},
                             {"value", p.value},
                             {"low", Number(p.low)},
                             {"high", Number(p.high)},
                             {"outside_limits", p.outsideLimits},
                             {"outside_control", p.outsideControl}});
    }
    const ojson doc{
        {"method", {{"name", t.methodName.toStdString()}, {"uid", t.methodUid.toStdString()}}},
        {"result", t.result.toStdString()},
        {"unit", t.unit.toStdString()},
        {"runs", std::move(runs)},
        {"n", t.n},
        {"mean", Number(t.mean)},
        {"sd", Number(t.sd)},
        {"moving_range", Number(t.movingRange)},
        {"sigma",
         {{"estimate", SigmaEstimateName(t.estimate)},
          {"how", SigmaEstimateText(t.estimate)},
          {"value", Number(t.sigma)}}},
        {"control_limits", {{"lower", Number(t.lowerControl)}, {"upper", Number(t.upperControl)}}},
        {"limits", {{"low", Number(t.low)}, {"high", Number(t.high)}}}};
    return doc.dump(2) + "\n";
}

std::string FormatTrendCsv(const Trend& t) {
    std::string out = Joined({std::begin(kRunColumns), std::end(kRunColumns)}, ',') + "\r\n";
    for (const TrendPoint& p : t.points) {
        out += Joined(RunFields(p, true), ',') + "\r\n";
    }
    out += "\r\nfigure,value\r\n";
    for (const auto& [name, value] : Figures(t)) {
        out += name + ',' + CsvField(value) + "\r\n";
    }
    return out;
}

std::string FormatTrendText(const Trend& t) {
    std::string out;
    for (const TrendPoint& p : t.points) {
        std::vector<std::string> fields = RunFields(p, false);
        for (std::string& f : fields) {
            f = Flat(f);
        }
        out += Joined(fields, '\t') + "\n";
    }
    for (const auto& [name, value] : Figures(t)) {
        out += name + '\t' + Flat(value) + "\n";
    }
    out += "sigma_from\t" + SigmaEstimateText(t.estimate) + "\n";
    return out;
}
