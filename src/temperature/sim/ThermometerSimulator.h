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
    // Before each answer the bath takes the number in this file, when it holds one: how a
    // program in another process (a test under wine) turns the bath as SetTemperature does.
    void FollowBathFile(std::string path);
    int Answers() const;
    bool HungUp() const;

  private:
    void Run();
    void Send(const std::string& bytes);
    void HangUp();
    void ReadBathFile(double nowSeconds); // with m_mutex held

    PtyLine m_line;
    std::thread m_thread;
    mutable std::mutex m_mutex; // guards m_thermometer
    CSimulatedThermometer m_thermometer;
    std::string m_bathFile;
    std::string m_bathText; // the file's text last taken
};
