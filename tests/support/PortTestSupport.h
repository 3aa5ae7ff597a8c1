// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "Instrument.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Waits and checks for any backend of ISerialPort. Free of the simulator, so the Windows tests
// under wine, whose simulator runs on the Linux side, share them.

// COM1 of port becomes device (a simulator's pty), as a [Ports] override would make it.
inline void RouteCom1(ISerialPort& port, const std::string& device) {
    PortOverrides overrides;
    overrides[0] = device;
    port.SetPortOverrides(overrides);
}

// An answer normally comes within milliseconds; a missing one costs only this much.
inline void Shorten(ISerialPort& port) {
    port.SetSettleTime(6);
    port.SetReadTimeouts({1000, 0, 0});
}

// For tests against a simulator that answers. Its thread answers within milliseconds, yet on a
// loaded machine it may not run for a good part of a second: a short read time-out turned that
// into a failed handshake or a missed echo. Only a test of a silent line shortens it further.
inline constexpr ReadTimeouts kAnsweringPeerTimeouts{2000, 0, 0};

// Waits for the peer's bytes to arrive (a real peer on its own thread or process).
inline bool WaitUntilWaiting(ISerialPort& port, int count) {
    const std::int64_t deadline = ClockMs() + 2000;
    while (port.BytesWaiting() < count && ClockMs() < deadline) {
        DelayMs(1);
    }
    return port.BytesWaiting() == count;
}

// An unplugged adapter must not cost a full time-out per byte for the rest of the run. port is
// open on a simulator that closes the line on the first command after one reading; the twenty
// tries after the hang-up must all fail within withinMs.
inline void ExpectHangUpMidRunReturnsPromptly(ISerialPort& port, int withinMs) {
    port.SetReadTimeouts({1000, 2000, 2000}); // the real 3000 ms for one byte
    ASSERT_EQ(port.WriteByte(kCmdTrigger), IoResult::Ok);
    EXPECT_EQ(port.ReadByte(), kCmdTrigger);
    std::uint8_t reading[4];
    EXPECT_EQ(port.Read(reading, 4), IoResult::Ok);

    const std::int64_t before = ClockMs();
    port.WriteByte(kCmdSync); // the simulator hangs up on this one
    EXPECT_FALSE(port.ReadByte().has_value());
    EXPECT_TRUE(port.IsHungUp());
    for (int i = 0; i < 20; ++i) {
        port.WriteByte(kCmdTrigger);
        EXPECT_FALSE(port.ReadByte().has_value());
        EXPECT_EQ(port.BytesWaiting(), 0);
    }
    EXPECT_LT(ClockMs() - before, withinMs);
    EXPECT_TRUE(port.IsOpen());
    port.Close();
    EXPECT_FALSE(port.IsHungUp());
}
