// SPDX-License-Identifier: GPL-3.0-or-later
#include "Conversion.h"
#include "InstrumentSimulator.h"
#include "SimCommandLine.h"

#include "Clock.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Tests recompute readings from the index, so they must not depend on timing or history.
TEST(SimulatedReading, DeterministicPerIndexAndSeed) {
    SimOptions a;
    SimOptions b;
    b.seed = 2;
    bool anyDifferent = false;
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(SimulatedReading(a, k).rawTau, SimulatedReading(a, k).rawTau);
        EXPECT_EQ(SimulatedReading(a, k).rawD, SimulatedReading(a, k).rawD);
        anyDifferent |= SimulatedReading(a, k).rawTau != SimulatedReading(b, k).rawTau;
    }
    EXPECT_TRUE(anyDifferent);
}

// The raw words must decode, through the program's own conversion, to the simulated fluid.
TEST(SimulatedReading, DecodesToTheFlowCurveForEveryHeadAndRange) {
    for (int head = 0; head < 3; ++head) {
        for (int range = 0; range < 3; ++range) {
            SimOptions o;
            o.head = head;
            o.tauRange = range;
            o.dRange = range;
            for (int k = 0; k < 16; ++k) {
                const FlowPoint p = SimulatedFlowPoint(o, k);
                const RawReading r = SimulatedReading(o, k);
                const Sample s = ConvertReading(r.rawTau, r.rawD, head, range, range);
                // Half a count of rounding, in units.
                const double tauCount = RangePower(range) * kHeads[head].tauFactor * 3.271 / 8765;
                const double dCount = RangePower(range) * 0.3 * 3.271 / 8750;
                if (r.rawTau > 0 && r.rawTau < 65535) {
                    EXPECT_NEAR(s.tau, p.tau, tauCount) << head << range << k;
                }
                EXPECT_NEAR(s.d, p.d, dCount) << head << range << k;
            }
        }
    }
}

// With the defaults a 16-reading run rises and falls once, lower on the way down: a loop.
TEST(SimulatedReading, DefaultsTraceOneHysteresisLoopThenRest) {
    const SimOptions o;
    const FlowPoint top = SimulatedFlowPoint(o, 8);
    EXPECT_GT(top.d, SimulatedFlowPoint(o, 4).d);
    EXPECT_GT(top.d, SimulatedFlowPoint(o, 12).d);
    // Readings 4 and 12 sit at the same rate, one going up, one coming down.
    EXPECT_NEAR(SimulatedFlowPoint(o, 4).d, SimulatedFlowPoint(o, 12).d, 0.05);
    EXPECT_GT(SimulatedFlowPoint(o, 4).tau, SimulatedFlowPoint(o, 12).tau);
    // A long run does not loop again: after the program the instrument rests. It once
    // cycled endlessly, so a 65 s run showed thirteen loops.
    for (const int k : {16, 17, 100, 208}) {
        const RawReading r = SimulatedReading(o, k);
        EXPECT_NEAR(ConvertReading(r.rawTau, r.rawD, 0, 0, 0).d, 0.0, 2e-4) << k; // a count
    }
}

TEST(InstrumentSimulator, StopsPromptlyInTheMiddleOfASlowAnswer) {
    SimOptions o;
    o.answerDelayMs = 20000;
    CInstrumentSimulator sim(o);
    ASSERT_TRUE(sim.Start());
    EXPECT_FALSE(sim.SlavePath().empty());
    const std::unique_ptr<ISerialPort> portOwner = CreateSerialPort();
    ISerialPort& port = *portOwner;
    port.SetSettleTime(0);
    ASSERT_TRUE(port.OpenDevice(sim.SlavePath(), kInstrumentLine));
    port.WriteByte(kCmdTrigger);
    port.SetReadTimeouts({0, 0, 0});
    const int deadline = ClockMs() + 2000;
    while (sim.ReceivedBytes().empty() && ClockMs() < deadline) {
        DelayMs(1);
    }
    const int before = ClockMs();
    sim.Stop();
    EXPECT_LT(ClockMs() - before, 1000);
    sim.Stop(); // twice is harmless
}

TEST(SimCommandLine, ParsesOptionsAndRejectsNonsense) {
    const SimCommandLine good =
        ParseSimCommandLine({"--yield-stress", "2.5", "--silent", "--wrong-connect", "--delay",
                             "150", "--hang-up-after", "3", "--seed", "7"});
    EXPECT_TRUE(good.error.empty());
    EXPECT_EQ(good.options.yieldStress, 2.5);
    EXPECT_TRUE(good.options.silent);
    EXPECT_EQ(good.options.handshakeFault, HandshakeFault::WrongConnect);
    EXPECT_EQ(good.options.answerDelayMs, 150);
    EXPECT_EQ(good.options.hangUpAfterReadings, 3);
    EXPECT_EQ(good.options.seed, 7u);

    EXPECT_TRUE(ParseSimCommandLine({"--help"}).help);
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"--delay"}, {"--delay", "soon"}, {"--noise", "0,5"}}) {
        EXPECT_FALSE(ParseSimCommandLine(bad).error.empty()) << bad[0];
    }
    EXPECT_NE(SimUsage().find("--hang-up-after"), std::string::npos);
}

TEST(SimCommandLine, ProgramTakesThreeTimesInMinutes) {
    const SimCommandLine good = ParseSimCommandLine({"--program", "0.5,1,2.25"});
    ASSERT_TRUE(good.error.empty()) << good.error;
    EXPECT_EQ(good.options.restSeconds, 30.0);
    EXPECT_EQ(good.options.rampUpSeconds, 60.0);
    EXPECT_EQ(good.options.holdSeconds, 135.0);
    EXPECT_EQ(good.options.rampDownSeconds, 60.0);
    for (const char* bad :
         {"1,2", "1,2,3,4", "1,,2", "1;2;3", "-1,0,0", "1,2,nan", "0,5,1,2", ""}) {
        EXPECT_FALSE(ParseSimCommandLine({"--program", bad}).error.empty()) << bad;
    }
}

} // namespace
