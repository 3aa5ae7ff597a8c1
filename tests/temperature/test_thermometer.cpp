// SPDX-License-Identifier: GPL-3.0-or-later
// The thermometer's answer parsing and the reader against the simulated thermometer on a real
// serial line (a pty here, a COM port under wine).
#include "SimulatedThermometer.h"
#include "Thermometer.h"
#include "ThermometerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

// Garbage must never pass as a temperature: a misread answer filed as the run's temperature
// would be a wrong result that looks right.
TEST(ParseTemperature, TakesTheFirstNumberAndRefusesGarbage) {
    const struct {
        const char* answer;
        const char* pattern;
        std::optional<double> expected;
    } cases[] = {
        {"24.96", "", 24.96},
        {"  -5.10 ", "", -5.1},
        {"+105.3", "", 105.3},
        {"T1=24.96 C", "", 1.0}, // without a pattern the first number wins, even a channel's
        {"T1=24.96 C", "=(.*)", 24.96},
        {"PV 24.96 SP 25.00", "PV\\s*([-+0-9.]+)", 24.96},
        {"SP 25.00", "PV\\s*([-+0-9.]+)", std::nullopt}, // the pattern does not match
        {"", "", std::nullopt},
        {"E-- sensor", "", std::nullopt},
        {"nan", "", std::nullopt},
        {"inf", "", std::nullopt},
        {"1e308", "", 1.0},           // no exponents: "1" is the first number
        {"99999", "", std::nullopt},  // absurd
        {"-273.5", "", std::nullopt}, // below anything a bath reaches
        {"24,96", "", 24.0},          // a decimal comma is not read as a point
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer + std::string(" / ") + c.pattern);
        const std::optional<double> got = ParseTemperature(c.answer, c.pattern);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected);
        }
    }
}

TEST(ThermometerSettings, QueryEscapesRoundTripAndBadSettingsAreNamed) {
    EXPECT_EQ(UnescapeQuery("IN_PV_00\\r\\n"), std::string("IN_PV_00\r\n"));
    EXPECT_EQ(UnescapeQuery("\\x02T\\x03"), std::string("\x02T\x03"));
    EXPECT_EQ(UnescapeQuery("a\\"), std::nullopt);
    EXPECT_EQ(UnescapeQuery("\\q"), std::nullopt);
    EXPECT_EQ(UnescapeQuery("\\x4"), std::nullopt);
    const std::string odd("R?\r\n\x01\\");
    EXPECT_EQ(UnescapeQuery(EscapeQuery(odd)), odd);

    ThermometerSettings s;
    EXPECT_EQ(CheckThermometerSettings(s), "");
    s.pattern = "([0-9";
    EXPECT_NE(CheckThermometerSettings(s), "");
    s = {};
    s.query.clear();
    EXPECT_NE(CheckThermometerSettings(s), "");
    s = {};
    s.intervalMs = 0;
    EXPECT_NE(CheckThermometerSettings(s), "");

    EXPECT_EQ(ComPortIndex("COM3"), 2);
    EXPECT_EQ(ComPortIndex("COM12"), 11);
    EXPECT_EQ(ComPortIndex("COM0"), std::nullopt);
    EXPECT_EQ(ComPortIndex("/dev/ttyUSB0"), std::nullopt);
}

// The reader follows the bath, asks no more often than its interval, and ends each answer at
// its line end.
TEST(ThermometerReader, ReadsTheBathAtItsInterval) {
    ThermometerSimOptions options;
    options.temperatureC = 24.96;
    ThermometerLink link;
    ASSERT_TRUE(link.Start(options, "VELK_TEST_COM_THERMO")) << link.Why();
    CThermometer& t = link.Thermometer();
    EXPECT_EQ(t.Current(1000), std::nullopt);
    link.PollOnce(1000);
    ASSERT_TRUE(t.Current(1100).has_value());
    EXPECT_DOUBLE_EQ(*t.Current(1100), 24.96);
    // Within the interval nothing is asked; the reading stays current.
    t.Poll(1500);
    EXPECT_EQ(link.Port().BytesWaiting(), 0);
    EXPECT_DOUBLE_EQ(*t.Current(1500), 24.96);
    link.PollOnce(2000);
    EXPECT_DOUBLE_EQ(*t.Current(2100), 24.96);
    EXPECT_TRUE(t.TakeNotes().empty());
    // A reading older than two intervals and a time-out is no longer the temperature.
    EXPECT_EQ(t.Current(2100 + 2000 + 1500 + 1), std::nullopt);
}

struct FaultCase {
    const char* name;
    ThermometerFault fault;
    const char* windowsVariable;
    ThermometerEvent expected;
};

class ThermometerFaults : public ::testing::TestWithParam<FaultCase> {};

// A thermometer that falls silent, talks garbage or is unplugged is told of once, keeps no
// value that could pass for the temperature, and never holds up the caller.
TEST_P(ThermometerFaults, AreNotedOnceAndLeaveNoReading) {
    const FaultCase& c = GetParam();
    ThermometerSimOptions options;
    options.fault = c.fault;
    options.faultAfter = 1;
    ThermometerLink link;
    ASSERT_TRUE(link.Start(options, c.windowsVariable)) << link.Why();
    CThermometer& t = link.Thermometer();
    link.PollOnce(1000);
    ASSERT_TRUE(t.Current(1100).has_value());

    std::int64_t now = 2000;
    for (int i = 0; i < 4; ++i, now += 1000) {
        const std::int64_t before = ClockMs();
        link.PollOnce(now, 100, 200);
        // Silence is only a missed time-out later.
        t.Poll(now + 1600);
        EXPECT_LT(ClockMs() - before, 1000) << "a poll waited on the line";
    }
    const std::vector<ThermometerNote> notes = t.TakeNotes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().event, c.expected);
    if (c.expected != ThermometerEvent::Garbage) {
        EXPECT_EQ(notes.size(), 1U) << "a lasting fault is told of once";
    } else {
        EXPECT_EQ(notes.front().answer, "E-- sensor");
    }
    EXPECT_EQ(t.Current(now), std::nullopt);
    EXPECT_EQ(t.HungUp(), c.fault == ThermometerFault::HangUp);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ThermometerFaults,
    ::testing::Values(FaultCase{"Silence", ThermometerFault::Silence, "VELK_TEST_COM_THERMO_SILENT",
                                ThermometerEvent::Silent},
                      FaultCase{"Garbage", ThermometerFault::Garbage,
                                "VELK_TEST_COM_THERMO_GARBAGE", ThermometerEvent::Garbage},
                      FaultCase{"HangUp", ThermometerFault::HangUp, "VELK_TEST_COM_THERMO_HANGUP",
                                ThermometerEvent::HungUp}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The in-process port the demo reads follows the same protocol, drift included.
TEST(SimulatedThermometerPort, AnswersTheDefaultQueryAndDrifts) {
    ThermometerSimOptions options;
    options.temperatureC = 20.0;
    options.driftKPerMin = 1.0;
    CSimulatedThermometerPort port(options);
    std::int64_t clock = 0;
    port.SetClock([&clock] { return clock; });
    port.SetSettleTime(0);
    ThermometerSettings settings;
    settings.device = "demo";
    CThermometer t(port, settings);
    ASSERT_TRUE(t.Open());
    t.Poll(0);
    t.Poll(10);
    EXPECT_DOUBLE_EQ(*t.Current(10), 20.0);
    clock = 60000;
    t.Poll(60000);
    t.Poll(60010);
    EXPECT_DOUBLE_EQ(*t.Current(60010), 21.0);
}

} // namespace
