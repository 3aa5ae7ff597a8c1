// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportModel.h"

#include "Conversion.h"
#include "Instrument.h"
#include "RunControl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

static_assert(kCsvTauOutOfRange == kTauOutOfRange && kCsvDOutOfRange == kDOutOfRange);

namespace {

std::string Format(double value, int digits, bool trimZeros) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Round to the digits first: the exponent of 9.996 becomes that of 10.0.
    char text[64];
    auto r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits - 1);
    // from_chars, not strtod: under a decimal-comma locale strtod reads "1.5e+00" as 1.
    double rounded = value;
    std::from_chars(text, r.ptr, rounded);
    const double magnitude = std::fabs(rounded);
    std::string out;
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e6)) {
        // Plain decimals where a reader takes them in at a glance: "1820", "0.0123".
        const int exponent =
            magnitude == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(magnitude)));
        r = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed,
                          std::max(0, digits - 1 - exponent));
        out.assign(text, r.ptr);
    } else {
        out.assign(text, r.ptr);
    }
    if (!trimZeros) {
        return out;
    }
    // Trailing zeros of the fraction say nothing.
    const auto e = out.find('e');
    std::string mantissa = out.substr(0, e);
    const std::string tail = e == std::string::npos ? "" : out.substr(e);
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0') {
            mantissa.pop_back();
        }
        if (mantissa.back() == '.') {
            mantissa.pop_back();
        }
    }
    return mantissa + tail;
}

} // namespace

std::string FormatSignificant(double value, int digits) {
    return Format(value, digits, true);
}

std::string FormatDigits(double value, int digits) {
    return Format(value, digits, false);
}

ShownPoint ShownPointOf(const PointRow& row, const UnitChoice& units) {
    if (units.IsSi()) {
        return {row.tau, row.ratio};
    }
    return {StressIn(row.tau, units.stress), ViscosityIn(row.ratio, units.viscosity)};
}

std::vector<PointRow> PointRows(const ReportModel& report) {
    // The turn is that of the valid samples: a cut-off D at the range's top is no turn.
    const ValidSamples valid = ValidSamplesOf(report.Samples());
    const IndexRange up = SegmentRange(valid.d, Segment::Up);
    const int count = static_cast<int>(std::min(report.d.size(), report.tau.size()));
    std::vector<PointRow> rows(static_cast<std::size_t>(count));
    RunTemperature tolerance;
    if (report.settings) {
        tolerance.setC = report.settings->m_tempSetC;
        tolerance.tolK = report.settings->m_tempTolK;
    }
    for (int i = 0; i < count; ++i) {
        PointRow& row = rows[static_cast<std::size_t>(i)];
        row.t = i < static_cast<int>(report.t.size()) ? report.t[static_cast<std::size_t>(i)]
                                                      : static_cast<double>(i) * kTickMs / 1000.0;
        row.d = report.d[static_cast<std::size_t>(i)];
        row.tau = report.tau[static_cast<std::size_t>(i)];
        row.ratio = row.tau / row.d;
        row.segment = i < up.last ? "up" : "down";
        if (i == up.last - 1 && up.Size() > 0) {
            row.flags = "turn";
        }
        const auto word = [&row](const char* w) {
            row.flags += row.flags.empty() ? w : std::string(" ") + w;
        };
        row.outOfRange = i < static_cast<int>(report.flags.size())
                             ? report.flags[static_cast<std::size_t>(i)]
                             : std::uint8_t{0};
        if ((row.outOfRange & kTauOutOfRange) != 0) {
            word(kTauOutOfRangeWord);
        }
        if ((row.outOfRange & kDOutOfRange) != 0) {
            word(kDOutOfRangeWord);
        }
        if (row.outOfRange != 0 || !(row.d > 0.0) || !std::isfinite(row.d) ||
            !std::isfinite(row.tau)) {
            word("not-fitted");
        }
        if (i < static_cast<int>(report.tempC.size())) {
            row.tempC = report.tempC[static_cast<std::size_t>(i)];
            if (tolerance.OutOfTolerance(row.tempC)) {
                word(kTempOutOfToleranceWord);
            }
        }
    }
    return rows;
}

bool HasTemperatures(const ReportModel& report) {
    return std::any_of(report.tempC.begin(), report.tempC.end(),
                       [](double t) { return !std::isnan(t); });
}

namespace {

std::string Minutes(double value) {
    return FormatSignificant(value, 3) + " min";
}
std::string Percent(double value) {
    return FormatSignificant(value, 3) + " %";
}

std::string RangeName(int index) {
    return IsRangeIndex(index) ? "×" + std::string(kRangeNames[static_cast<std::size_t>(index)])
                               : "?";
}

} // namespace

ReportModel::MethodBlock MethodBlockOf(const Method& method, const MethodResults& results) {
    return {method.name, method.version, results.results, results.pass, method.report};
}

std::string ReportTitleOf(const ReportModel& report) {
    if (report.method && !report.method->report.title.empty()) {
        return report.method->report.title;
    }
    return "Flow curve report";
}

std::string PlotCaptionOf(const ReportModel& report) {
    std::string caption = report.sample.empty() ? "Sample not named" : report.sample;
    if (!report.archiveRun.empty()) {
        caption += " · run " + report.archiveRun;
    } else if (!report.source.empty()) {
        caption += " · " + report.source;
    }
    if (!report.dateTime.empty()) {
        caption += " · " + report.dateTime;
    }
    return caption;
}

std::vector<std::pair<std::string, std::string>> DetailRows(const ReportModel& report) {
    std::vector<std::pair<std::string, std::string>> rows;
    const auto add = [&rows](const char* label, const std::string& value) {
        if (!value.empty()) {
            rows.emplace_back(label, value);
        }
    };
    add("Sample", report.sample);
    add("Operator", report.operatorName);
    add("Notes", report.notes);
    add("Date and time", report.dateTime);
    add("Data file", report.source);
    add("Archived run", report.archiveRun);
    add("Program version", report.programVersion);
    if (const std::optional<RunSettings>& s = report.settings) {
        add("Port", "COM" + std::to_string(s->m_comPort + 1));
        add("Device", report.device);
        add("Head", IsHeadIndex(s->m_head)
                        ? std::string(kHeads[static_cast<std::size_t>(s->m_head)].name)
                        : "?");
        add("Tau range", RangeName(s->m_tauRange));
        add("D range", RangeName(s->m_dRange));
        if (!std::isnan(s->m_dPercent)) {
            add("D%", Percent(s->m_dPercent));
        }
        add("T0, T1, T2", Minutes(s->m_t0) + ", " + Minutes(s->m_t1) + ", " + Minutes(s->m_t2));
        add("Thresholds D, tau", Percent(s->m_dThreshold) + ", " + Percent(s->m_tauThreshold));
    }
    add("Temperature", report.temperature);
    add("Points", std::to_string(std::min(report.d.size(), report.tau.size())));
    add("End of run", report.endReason);
    return rows;
}

ReportAnalysis AnalyseReport(const ReportModel& report) {
    ReportAnalysis out;
    const std::size_t count = std::min(report.d.size(), report.tau.size());
    out.analysis = AnalyseFlowCurve(FlowSamples{std::span(report.d.data(), count),
                                                std::span(report.tau.data(), count), report.flags},
                                    report.request);
    const FlowAnalysis& a = out.analysis;
    const ModelFit* chosen = report.chosenModel ? a.Find(*report.chosenModel) : nullptr;
    if (chosen && chosen->ok) {
        out.shown = chosen;
    } else if (a.best) {
        out.shown = a.Find(*a.best);
    }
    out.yield = YieldStressOf(a, out.shown ? std::optional(out.shown->model) : std::nullopt);
    out.warnings = report.warnings;
    if (a.outOfRange > 0) {
        out.warnings.push_back(
            std::to_string(a.outOfRange) +
            (a.outOfRange == 1 ? " out-of-range reading is" : " out-of-range readings are") +
            " left out of the fits, the yield stress and the loop area, and marked × at the "
            "plot's edge.");
    }
    if (a.leftOut > 0) {
        out.warnings.push_back(std::to_string(a.leftOut) + (a.leftOut == 1 ? " point" : " points") +
                               " of the segment left out of the fits: D <= 0 or not a number.");
    }
    if (count >= 2) {
        for (const ModelFit& fit : a.fits) {
            if (!fit.ok) {
                out.warnings.push_back(
                    std::string(&fit == chosen ? "The chosen model " : "The model ") + fit.Name() +
                    " cannot be fitted: " + fit.failure + ".");
            }
        }
    }
    return out;
}
