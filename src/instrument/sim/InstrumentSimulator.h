// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PtyLine.h"

#include "SimulatedInstrument.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The instrument's side of the serial protocol on a pseudo-terminal, on its own thread.
class CInstrumentSimulator {
  public:
    explicit CInstrumentSimulator(SimOptions options = {});
    ~CInstrumentSimulator();
    CInstrumentSimulator(const CInstrumentSimulator&) = delete;
    CInstrumentSimulator& operator=(const CInstrumentSimulator&) = delete;

    // Opens the pseudo-terminal and starts answering; false when no pty could be had.
    bool Start();
    // Stops answering and closes the pty; returns promptly even in the middle of a slow answer.
    void Stop();

    // Device path the program opens, e.g. /dev/pts/3; empty before Start.
    std::string SlavePath() const;

    // Readings sent so far, in order: element k is reading k (a reading that lost a byte too).
    std::vector<RawReading> SentReadings() const;
    int TriggersReceived() const { return m_triggers.load(); }
    // Every byte the program sent, in order, for tests of the command sequence.
    std::vector<std::uint8_t> ReceivedBytes() const;
    // True once the simulated hang-up has closed the line.
    bool HungUp() const { return m_hungUp.load(); }

    const SimOptions& Options() const { return m_instrument.Options(); }

  private:
    void Run();
    void Answer(std::uint8_t command);
    // False when Stop was asked for while waiting.
    bool Pause(int milliseconds);
    void Send(const std::uint8_t* bytes, int count);
    void HangUp();

    const int m_answerDelayMs;
    PtyLine m_line;
    std::thread m_thread;

    mutable std::mutex m_mutex; // guards m_instrument and m_received
    CSimulatedInstrument m_instrument;
    std::vector<std::uint8_t> m_received;
    std::atomic<int> m_triggers{0};
    std::atomic<bool> m_hungUp{false};
};
