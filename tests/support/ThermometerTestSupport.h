// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "SerialPort.h"
#include "SimulatedThermometer.h"
#include "Thermometer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#ifndef _WIN32
#include "ThermometerSimulator.h"
#endif

// The simulated thermometer on a pseudo-terminal, read through the platform's serial backend.
// On Linux the test starts the simulator itself; under wine scripts/test-windows.sh runs one
// per fault mode (velk-sim --thermometer) and names its COM port in the variable given.
class ThermometerLink {
  public:
    // False (with the reason in Why) when no simulated thermometer could be reached.
    bool Start(const ThermometerSimOptions& options, const char* windowsVariable) {
#ifdef _WIN32
        static_cast<void>(options);
        const char* name = std::getenv(windowsVariable);
        if (name == nullptr) {
            m_why = std::string(windowsVariable) + " is not set; run scripts/test-windows.sh";
            return false;
        }
        m_settings.device = std::string("\\\\.\\") + name;
#else
        static_cast<void>(windowsVariable);
        m_sim = std::make_unique<CThermometerSimulator>(options);
        if (!m_sim->Start()) {
            m_why = "no pseudo-terminal";
            return false;
        }
        m_settings.device = m_sim->SlavePath();
#endif
        m_port->SetSettleTime(6);
        m_thermometer = std::make_unique<CThermometer>(*m_port, m_settings);
        if (!m_thermometer->Open()) {
            m_why = "cannot open " + m_settings.device + ": " + m_port->LastErrorText();
            return false;
        }
        return true;
    }

    // Polls at now, then until the thermometer's answer has arrived (or a second passed) and
    // polls at now + answerMs to take it: the run's clock stands still while the real line
    // carries the bytes.
    void PollOnce(std::int64_t now, std::int64_t answerMs = 100, int waitMs = 1000) {
        m_thermometer->Poll(now);
        m_lastWaiting = 0;
        m_stable = 0;
        const std::int64_t deadline = ClockMs() + waitMs;
        while (ClockMs() < deadline && !m_port->IsHungUp() && !AnswerComplete()) {
            DelayMs(1);
        }
        m_thermometer->Poll(now + answerMs);
    }

    CThermometer& Thermometer() {
        return *m_thermometer;
    }
    ISerialPort& Port() {
        return *m_port;
    }
    const std::string& Why() const {
        return m_why;
    }
#ifndef _WIN32
    CThermometerSimulator& Sim() {
        return *m_sim;
    }
#endif

  private:
    bool AnswerComplete() {
        // The answer is in once its bytes have stopped coming for a few milliseconds.
        const int waiting = m_port->BytesWaiting();
        m_stable = waiting > 0 && waiting == m_lastWaiting ? m_stable + 1 : 0;
        m_lastWaiting = waiting;
        return m_stable >= 3;
    }

#ifndef _WIN32
    std::unique_ptr<CThermometerSimulator> m_sim;
#endif
    ThermometerSettings m_settings;
    std::unique_ptr<ISerialPort> m_port = CreateSerialPort();
    std::unique_ptr<CThermometer> m_thermometer;
    std::string m_why;
    int m_lastWaiting = 0;
    int m_stable = 0;
};
