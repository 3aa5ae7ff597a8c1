// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How the simulated instrument misbehaves in the handshake.
enum class HandshakeFault {
    None,
    WrongSync,    // '#' is answered by something other than '#'
    WrongConnect, // 'C' is answered by something other than 'C'
};

struct SimOptions {
    // Herschel-Bulkley fluid: tau = yieldStress + consistency * D^flowIndex, in Pa and 1/s.
    double yieldStress = 0.8;
    double consistency = 0.9;
    double flowIndex = 0.6;
    // Structure built up at rest raises the stress on the way up by this fraction and is
    // broken down by shearing, so up and down curves differ: the loop a lab user expects.
    double thixotropy = 0.15;
    // The shear rate ramps from 0 to maxShearRate and back; the cycle then repeats.
    double maxShearRate = 3.3;
    double rampUpSeconds = 2.4;
    double rampDownSeconds = 2.4;
    // Relative noise amplitude on both values, drawn from seed and reading index.
    double noise = 0.005;
    std::uint32_t seed = 1;
    // Head and range indexes (kHeads, kRangeNames) the raw words are encoded for.
    int head = 0;
    int tauRange = 0;
    int dRange = 0;

    // When not empty, reading k is scriptedReadings[k % size] instead of the flow curve.
    std::vector<RawReading> scriptedReadings;

    // Fault modes; a negative reading index switches the fault off.
    bool silent = false;
    HandshakeFault handshakeFault = HandshakeFault::None;
    int extraByteAfterReading = -1; // a fifth byte follows this reading
    int lostByteInReading = -1;     // this reading's last byte is never sent
    int answerDelayMs = 0;          // each answer and each reading waits this long
    int hangUpAfterReadings = -1;   // after this many readings the next command closes the line
    int clipAfterReadings = -1;     // from this reading on the Tau word is 65535: out of range
};

// Sample time of reading k: the program triggers once per 300 ms tick.
constexpr double kSimReadingPeriodSeconds = 0.3;

struct FlowPoint {
    double d = 0.0;
    double tau = 0.0;
};

// The fluid's state at reading k, noise included: a pure function so tests can recompute it.
FlowPoint SimulatedFlowPoint(const SimOptions& options, int k);
// Raw words for a flow point by the inverse of the program's conversion, clamped to 0..65535.
RawReading EncodeFlowPoint(const SimOptions& options, FlowPoint point);
// The raw words the simulator sends as reading k.
RawReading SimulatedReading(const SimOptions& options, int k);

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

    const SimOptions& Options() const { return m_options; }

  private:
    void Run();
    void Answer(std::uint8_t command);
    // False when Stop was asked for while waiting.
    bool Pause(int milliseconds);
    void Send(const std::uint8_t* bytes, int count);
    void HangUp();

    const SimOptions m_options;
    int m_master = -1;
    int m_slaveKeeper = -1; // keeps the pty alive between the program's opens
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
    std::string m_slavePath;

    mutable std::mutex m_mutex; // guards m_sent and m_received
    std::vector<RawReading> m_sent;
    std::vector<std::uint8_t> m_received;
    std::atomic<int> m_triggers{0};
    std::atomic<bool> m_hungUp{false};
};
