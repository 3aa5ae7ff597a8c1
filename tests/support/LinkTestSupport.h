// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "Instrument.h"
#include "InstrumentSimulator.h"
#include "PortTestSupport.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

// The simulator on its pty and a port opened on it, with waits cut to what a test can afford.
class SimulatorLink : public ::testing::Test {
  protected:
    void StartWith(SimOptions options) {
        m_sim = std::make_unique<CInstrumentSimulator>(std::move(options));
        ASSERT_TRUE(m_sim->Start());
        Shorten(m_port);
        ASSERT_TRUE(m_port.OpenDevice(m_sim->SlavePath(), kInstrumentLine))
            << "errno " << m_port.LastErrorCode();
    }

    // Waits until the simulator has taken in this many command bytes.
    bool WaitUntilReceived(std::size_t count) {
        const int deadline = ClockMs() + 2000;
        while (m_sim->ReceivedBytes().size() < count && ClockMs() < deadline) {
            DelayMs(1);
        }
        return m_sim->ReceivedBytes().size() == count;
    }

    std::unique_ptr<CInstrumentSimulator> m_sim;
    const std::unique_ptr<ISerialPort> m_portOwner = CreateSerialPort();
    ISerialPort& m_port = *m_portOwner; // declared after the simulator: closed before it goes
};
