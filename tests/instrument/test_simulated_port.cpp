// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated instrument without a pseudo-terminal: its run program over time and the
// in-process port of the program's --demo. Runs on every platform, Windows included.
#include "Clock.h"
#include "Conversion.h"
#include "Protocol.h"
#include "SimulatedSerialPort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A decoded rate is exact to a count of the D word, about 1e-4 1/s.
constexpr double kRateCount = 2e-4;

// Rest for T0, up over T1, hold for T2, down over T1, rest: sampled where each phase is
// clear of its ends (T0 0.1, T1 0.2, T2 0.1 minutes: 6 s, 12 s, 6 s, 12 s).
TEST(SimulatedReading, FollowsTheRunProgram) {
    SimOptions o;
    o.noise = 0.0;
    SetRunProgram(o, {0.1, 0.2, 0.1});
    const auto rateAt = [&o](double seconds) {
        return SimulatedFlowPoint(o, static_cast<int>(std::lround(seconds / 0.3))).d;
    };
    EXPECT_EQ(rateAt(0.0), 0.0);
    EXPECT_EQ(rateAt(5.7), 0.0);
    EXPECT_NEAR(rateAt(12.0), 3.3 / 2, 1e-9);
    EXPECT_NEAR(rateAt(18.3), 3.3, 1e-9);
    EXPECT_NEAR(rateAt(23.7), 3.3, 1e-9);
    EXPECT_NEAR(rateAt(30.0), 3.3 / 2, 1e-9);
    EXPECT_EQ(rateAt(36.0), 0.0);
    EXPECT_EQ(rateAt(600.0), 0.0);
    // Structure rebuilt at rest: the same rate stresses more on the way up than down.
    EXPECT_GT(SimulatedFlowPoint(o, 40).tau, SimulatedFlowPoint(o, 100).tau);
    // No ramp: straight to the top and back.
    SetRunProgram(o, {0.0, 0.0, 0.05});
    EXPECT_NEAR(SimulatedFlowPoint(o, 0).d, 3.3, 1e-9);
    EXPECT_EQ(SimulatedFlowPoint(o, 10).d, 0.0);
}

// Each run starts the program again: later runs once began mid-cycle and called the next
// up-ramp the down-curve. A run's own 300 ms ticks never restart it.
TEST(SimulatedInstrument, ProgramStartsAtTheFirstTriggerAfterIdleness) {
    SimOptions o;
    o.noise = 0.0;
    CSimulatedInstrument instrument(o);
    int programs = 0;
    instrument.SetProgramSource([&programs] {
        ++programs;
        return RunProgram{0.0, 0.02, 0.0}; // 1.2 s up, 1.2 s down
    });
    const auto rate = [](const std::vector<std::uint8_t>& bytes) {
        const RawReading r = DecodeReading(bytes.data());
        return ConvertReading(r.rawTau, r.rawD, 0, 0, 0).d;
    };
    double now = 100.0;
    std::vector<double> first;
    for (int k = 0; k < 6; ++k, now += 0.3) {
        first.push_back(rate(instrument.NextReading(now)));
    }
    EXPECT_EQ(programs, 1);
    EXPECT_NEAR(first[0], 0.0, kRateCount);
    EXPECT_NEAR(first[4], 3.3, kRateCount);
    EXPECT_LT(first[5], first[4]);
    // Triggers 1.9 s apart still belong to the run; 2 s of quiet ends it.
    now -= 0.3; // the last trigger's time
    instrument.NextReading(now += 1.9);
    EXPECT_EQ(programs, 1);
    EXPECT_EQ(instrument.ProgramStart(), 0);
    EXPECT_NEAR(rate(instrument.NextReading(now += 2.0)), 0.0, kRateCount);
    EXPECT_EQ(programs, 2);
    EXPECT_EQ(instrument.ProgramStart(), 7);
    EXPECT_NEAR(rate(instrument.NextReading(now += 0.3)), 3.3 / 4, kRateCount);
}

// --demo talks to this port on every platform: the handshake, readings of the program the
// form set when the run started, and a hang-up like a real line's.
TEST(SimulatedSerialPort, AnswersAsTheInstrumentOnALine) {
    SimOptions o;
    o.noise = 0.0;
    o.hangUpAfterReadings = 3;
    CSimulatedSerialPort port(o);
    RunProgram program{0.0, 0.01, 0.0}; // 0.6 s ramps: readings 0, 1.65, 3.3 1/s
    port.SetProgramSource([&program] { return program; });
    port.SetSettleTime(0);
    EXPECT_EQ(port.ReadByte(), std::nullopt);
    ASSERT_TRUE(port.Open(4, kInstrumentLine)); // any COM port
    ASSERT_TRUE(ConnectHandshake(port));
    port.WriteByte('x'); // ignored, as the instrument does
    std::vector<double> rates;
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(port.WriteByte(kCmdTrigger), IoResult::Ok);
        EXPECT_EQ(port.BytesWaiting(), 1 + kReadingBytes);
        ASSERT_EQ(port.ReadByte(), kCmdTrigger);
        const RawReading r = ReadReading(port);
        rates.push_back(ConvertReading(r.rawTau, r.rawD, 0, 0, 0).d);
    }
    ASSERT_EQ(rates.size(), 3u);
    EXPECT_NEAR(rates[0], 0.0, kRateCount);
    EXPECT_NEAR(rates[1], 3.3 / 2, kRateCount);
    EXPECT_NEAR(rates[2], 3.3, kRateCount);
    EXPECT_EQ(port.WriteByte(kCmdTrigger), IoResult::HungUp);
    EXPECT_TRUE(port.IsHungUp());
    // A silent instrument: a read gives up after its time-out.
    SimOptions silent;
    silent.silent = true;
    CSimulatedSerialPort quiet(silent);
    quiet.SetSettleTime(0);
    ASSERT_TRUE(quiet.Open(0, kInstrumentLine));
    quiet.SetReadTimeouts({30, 0, 0});
    quiet.WriteByte(kCmdSync);
    const auto before = ClockMs();
    EXPECT_EQ(quiet.ReadByte(), std::nullopt);
    EXPECT_GE(ClockMs() - before, 30);
}

} // namespace
