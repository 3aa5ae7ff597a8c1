// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunReport.h"

#include "Conversion.h"

#include <cmath>
#include <cstdio>

void NoteReading(RunReport& report, std::uint8_t flags, std::int64_t lastMs, std::int64_t tMs) {
    if ((flags & kTauOutOfRange) != 0) {
        ++report.tauOutOfRange;
    }
    if ((flags & kDOutOfRange) != 0) {
        ++report.dOutOfRange;
    }
    if (tMs - lastMs > kGapMs) {
        report.gaps.push_back({lastMs, tMs - lastMs});
    }
}

const char* TempSourceWord(TempSource source) {
    switch (source) {
    case TempSource::Probe:
        return "probe";
    case TempSource::Typed:
        return "typed";
    case TempSource::None:
        break;
    }
    return "none";
}

TempSource TempSourceFromWord(const std::string& word) {
    return word == "probe"   ? TempSource::Probe
           : word == "typed" ? TempSource::Typed
                             : TempSource::None;
}

bool RunTemperature::OutOfTolerance(double celsius) const {
    // A hair of slack: 25.2 read against 25.0 ± 0.2 is in, whatever the binary rounding says.
    return HasTolerance() && !std::isnan(celsius) && std::fabs(celsius - setC) > tolK + 1e-9;
}

void NoteTemperature(RunTemperature& temp, const RunSample& sample) {
    if (std::isnan(sample.tempC)) {
        if (temp.source == TempSource::Probe) {
            ++temp.missing;
        }
        return;
    }
    if (temp.readings == 0 || sample.tempC < temp.minC) {
        temp.minC = sample.tempC;
    }
    if (temp.readings == 0 || sample.tempC > temp.maxC) {
        temp.maxC = sample.tempC;
    }
    ++temp.readings;
    temp.sumC += sample.tempC;
    if ((sample.flags & kTempOutOfTolerance) != 0) {
        ++temp.outOfTolerance;
    }
}

void NoteRunEnd(RunReport& report, RunEndReason reason, std::int64_t lastMs, std::int64_t endMs) {
    report.reason = reason;
    if (reason != RunEndReason::InstrumentLost && endMs - lastMs > kGapMs) {
        report.gaps.push_back({lastMs, endMs - lastMs});
    }
    report.lengthMs = endMs;
}

std::string DurationText(std::int64_t ms) {
    const long long s = ms < 0 ? 0 : ms / 1000;
    const long long tenths = ms < 0 ? 0 : ms % 1000 / 100;
    char text[64];
    if (s < 60 && tenths != 0) {
        // Short stretches need the tenths: a gap of 3.4 s is not one of 3 s.
        std::snprintf(text, sizeof text, "%lld.%lld s", s, tenths);
    } else if (s < 60) {
        std::snprintf(text, sizeof text, "%lld s", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld min %lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %lld min", s / 3600, s % 3600 / 60);
    }
    return text;
}

namespace {

std::string Readings(int count) {
    return std::to_string(count) + (count == 1 ? " reading" : " readings");
}

std::string OutOfRangeWarning(int count, const char* range) {
    const bool one = count == 1;
    return Readings(count) + (one ? " was" : " were") + " out of range in " + range +
           ": the instrument's scale cut " +
           (one ? "it off, so its value is only a bound"
                : "them off, so their values are only bounds") +
           ". Choose a larger " + range + " range.";
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string SetPointText(const RunTemperature& temp) {
    return Fixed(temp.setC, 2) + " \u00b1 " + Fixed(temp.tolK, 2) + " \u00b0C";
}

void TemperatureWarnings(const RunTemperature& temp, std::vector<std::string>& warnings) {
    if (temp.outOfTolerance > 0) {
        warnings.push_back(
            "The temperature drifted out of tolerance: " + Readings(temp.outOfTolerance) +
            (temp.outOfTolerance == 1 ? " was" : " were") + " outside " + SetPointText(temp) +
            " (it ranged from " + Fixed(temp.minC, 2) + " to " + Fixed(temp.maxC, 2) +
            " \u00b0C). Viscosity depends on it: check the bath before comparing "
            "this run.");
    }
    if (temp.missing > 0) {
        warnings.push_back("The thermometer gave no temperature for " +
                           std::to_string(temp.missing) +
                           (temp.missing == 1 ? " sample" : " samples") +
                           ": it did not answer, or its answers were not temperatures.");
    }
    if (temp.waitSkipped) {
        warnings.push_back("The run was started with Start now, before the temperature had "
                           "settled within its tolerance.");
    }
}

} // namespace

std::string TemperatureText(double celsius) {
    return std::isnan(celsius) ? std::string("no temperature") : Fixed(celsius, 2) + " \u00b0C";
}

std::string TemperatureLine(const RunTemperature& temp) {
    if (temp.readings == 0 && !temp.HasTolerance() && temp.source == TempSource::None) {
        return {};
    }
    std::string line;
    if (temp.readings == 0) {
        line = "no reading";
    } else if (temp.source == TempSource::Typed || temp.minC == temp.maxC) {
        line = TemperatureText(temp.MeanC());
    } else {
        line = Fixed(temp.MeanC(), 2) + " \u00b0C (" + Fixed(temp.minC, 2) + " to " +
               Fixed(temp.maxC, 2) + ")";
    }
    if (temp.HasTolerance()) {
        line += ", set " + SetPointText(temp);
    }
    switch (temp.source) {
    case TempSource::Probe:
        line += ", thermometer";
        break;
    case TempSource::Typed:
        line += ", typed in";
        break;
    case TempSource::None:
        line += ", not measured";
        break;
    }
    return line;
}

std::vector<std::string> RunWarnings(const RunReport& report) {
    std::vector<std::string> warnings;
    if (report.reason == RunEndReason::InstrumentLost) {
        warnings.push_back(
            "The instrument stopped answering after " + DurationText(report.lengthMs) + "; the " +
            std::to_string(report.samples) + (report.samples == 1 ? " sample" : " samples") +
            " taken before are kept.");
    }
    if (report.tauOutOfRange > 0) {
        warnings.push_back(OutOfRangeWarning(report.tauOutOfRange, "Tau"));
    }
    if (report.dOutOfRange > 0) {
        warnings.push_back(OutOfRangeWarning(report.dOutOfRange, "D"));
    }
    TemperatureWarnings(report.temp, warnings);
    for (const RunGap& gap : report.gaps) {
        warnings.push_back("No reading came for " + DurationText(gap.lengthMs) + " from " +
                           DurationText(gap.startMs) + " into the run.");
    }
    return warnings;
}

std::string RunEndSummary(const RunReport& report) {
    const char* how = "Run complete";
    switch (report.reason) {
    case RunEndReason::Time:
        break;
    case RunEndReason::Stopped:
        how = "Run stopped";
        break;
    case RunEndReason::Capacity:
        how = "Run full";
        break;
    case RunEndReason::InstrumentLost:
        how = "Instrument lost";
        break;
    }
    std::string text = std::string(how) + " after " + DurationText(report.lengthMs) + ": " +
                       std::to_string(report.samples) + " samples, " +
                       std::to_string(report.points) + " points";
    const int outOfRange = report.tauOutOfRange + report.dOutOfRange;
    if (outOfRange > 0) {
        text += ", " + std::to_string(outOfRange) + " out of range";
    }
    if (report.temp.outOfTolerance > 0) {
        text += ", " + std::to_string(report.temp.outOfTolerance) + " out of tolerance";
    }
    if (!report.gaps.empty()) {
        text += ", " + std::to_string(report.gaps.size()) +
                (report.gaps.size() == 1 ? " gap" : " gaps");
    }
    return text + ".";
}
