// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunReport.h"

#include "Conversion.h"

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

} // namespace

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
    if (!report.gaps.empty()) {
        text += ", " + std::to_string(report.gaps.size()) +
                (report.gaps.size() == 1 ? " gap" : " gaps");
    }
    return text + ".";
}
