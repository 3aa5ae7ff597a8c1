// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyLine.h"

#include "SimulatedThermometer.h"

#include <mutex>
#include <string>
#include <thread>

// The simulated thermometer on a pseudo-terminal of its own, answering on its own thread.
class CThermometerSimulator {
  public:
    explicit CThermometerSimulator(ThermometerSimOptions options = {});
    ~CThermometerSimulator();
    CThermometerSimulator(const CThermometerSimulator&) = delete;
    CThermometerSimulator& operator=(const CThermometerSimulator&) = delete;

    // Opens the pseudo-terminal and starts answering; false when no pty could be had.
    bool Start();
    void Stop();
    // Device path the program opens; empty before Start.
    std::string SlavePath() const { return m_line.slavePath; }

    // Changes the bath or the fault while the program reads it.
    void SetTemperature(double celsius);
    void SetFault(ThermometerFault fault, int after = 0);
    int Answers() const;
    bool HungUp() const;

  private:
    void Run();
    void Send(const std::string& bytes);
    void HangUp();

    PtyLine m_line;
    std::thread m_thread;
    mutable std::mutex m_mutex; // guards m_thermometer
    CSimulatedThermometer m_thermometer;
};
