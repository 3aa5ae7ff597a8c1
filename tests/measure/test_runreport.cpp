// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunReport.h"

#include <gtest/gtest.h>

namespace {

// Gap starts and lengths are read to the tenth: a rounded "3 s" would hide that a gap was over
// the 3 s limit, and a minute written as seconds is hard to read.
TEST(RunReport, DurationsReadAsAnOperatorSaysThem) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {{-5, "0 s"},           {300, "0.3 s"},        {3000, "3 s"},
                 {3499, "3.4 s"},       {59999, "59.9 s"},     {60000, "1 min 0 s"},
                 {72500, "1 min 12 s"}, {7380000, "2 h 3 min"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DurationText(c.ms), c.text) << c.ms;
    }
}

TEST(RunReport, CleanRunWarnsOfNothingAndEachProblemOnce) {
    RunReport report;
    report.lengthMs = 5100;
    report.samples = 16;
    report.points = 9;
    EXPECT_TRUE(RunWarnings(report).empty());
    EXPECT_EQ(RunEndSummary(report), "Run complete after 5.1 s: 16 samples, 9 points.");

    report.reason = RunEndReason::InstrumentLost;
    report.lengthMs = 72000;
    report.samples = 240;
    report.dOutOfRange = 1;
    report.gaps = {{12600, 4300}};
    const std::vector<std::string> warnings = RunWarnings(report);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "The instrument stopped answering after 1 min 12 s; the 240 samples "
                           "taken before are kept.");
    EXPECT_EQ(warnings[1], "1 reading was out of range in D: the instrument's scale cut it off, "
                           "so its value is only a bound. Choose a larger D range.");
    EXPECT_EQ(warnings[2], "No reading came for 4.3 s from 12.6 s into the run.");
    EXPECT_EQ(RunEndSummary(report),
              "Instrument lost after 1 min 12 s: 240 samples, 9 points, 1 out of range, 1 gap.");
}

} // namespace
