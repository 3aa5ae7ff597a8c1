// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// How the simulated instrument misbehaves in the handshake.
enum class HandshakeFault {
    None,
    WrongSync,    // '#' is answered by something other than '#'
    WrongConnect, // 'C' is answered by something other than 'C'
};

// The run program the instrument follows: rest at zero shear, ramp up to the top rate, hold
// it, ramp down, then rest. Times in minutes, as the form's T0, T1 and T2.
struct RunProgram {
    double t0 = 0.0; // rest
    double t1 = 0.0; // each ramp
    double t2 = 0.0; // hold at the top rate
};

struct SimOptions {
    // Herschel-Bulkley fluid: tau = yieldStress + consistency * D^flowIndex, in Pa and 1/s.
    double yieldStress = 0.8;
    double consistency = 0.9;
    double flowIndex = 0.6;
    // Structure built up at rest raises the stress by this fraction; shearing breaks it down
    // over the program, so up and down curves differ: the loop a lab user expects.
    double thixotropy = 0.15;
    // The program: rest, ramp from 0 to maxShearRate, hold, ramp back to 0, rest until the
    // next program. It starts at the first trigger after idleSeconds without one (or the
    // first trigger ever), so each run the program times begins with it.
    double maxShearRate = 3.3;
    double restSeconds = 0.0;
    double rampUpSeconds = 2.4;
    double holdSeconds = 0.0;
    double rampDownSeconds = 2.4;
    double idleSeconds = 2.0;
    // Relative noise amplitude on both values, drawn from seed and reading index.
    double noise = 0.005;
    std::uint32_t seed = 1;
    // Head and range indexes (kHeads, kRangeNames) the raw words are encoded for.
    int head = 0;
    int tauRange = 0;
    int dRange = 0;

    // When not empty, reading k is scriptedReadings[k % size] instead of the flow curve.
    std::vector<RawReading> scriptedReadings;

    // Fault modes; a negative reading index switches the fault off. Reading indexes here
    // count every reading sent since the start, whatever the program.
    bool silent = false;
    HandshakeFault handshakeFault = HandshakeFault::None;
    int extraByteAfterReading = -1; // a fifth byte follows this reading
    int lostByteInReading = -1;     // this reading's last byte is never sent
    int answerDelayMs = 0;          // each answer and each reading waits this long
    int hangUpAfterReadings = -1;   // after this many readings the next command closes the line
    int clipAfterReadings = -1;     // from this reading on the Tau word is 65535: out of range
};

// Sets the program's rest, ramps and hold from T0, T1 and T2 in minutes.
void SetRunProgram(SimOptions& options, const RunProgram& program);

// Sample time of reading k: the program triggers once per 300 ms tick.
constexpr double kSimReadingPeriodSeconds = 0.3;

struct FlowPoint {
    double d = 0.0;
    double tau = 0.0;
};

// The fluid's state at reading k of a program (0: the trigger that started it), noise
// included: a pure function so tests can recompute it.
FlowPoint SimulatedFlowPoint(const SimOptions& options, int k);
// Raw words for a flow point by the inverse of the program's conversion, clamped to 0..65535.
RawReading EncodeFlowPoint(const SimOptions& options, FlowPoint point);
// The raw words of reading k of a program, before the fault modes.
RawReading SimulatedReading(const SimOptions& options, int k);

// The instrument's side of the protocol, without a line: what it answers to each command and
// which reading it sends. The pseudo-terminal simulator and the in-process port both drive it.
// Not thread-safe; its owner serialises the calls.
class CSimulatedInstrument {
  public:
    explicit CSimulatedInstrument(SimOptions options) : m_options(std::move(options)) {}

    const SimOptions& Options() const { return m_options; }
    // Asked for the times at the start of each program, so the program follows what the
    // operator set for the run that triggers it.
    void SetProgramSource(std::function<RunProgram()> source) {
        m_programSource = std::move(source);
    }

    // True when this command finds the line closed for good (the hang-up fault); it stays so.
    bool HangsUp();
    bool HungUp() const { return m_hungUp; }
    // The one-byte answer to command; nullopt when the instrument keeps silent.
    std::optional<std::uint8_t> Echo(std::uint8_t command) const;
    // The bytes of the next reading (4; 3 or 5 in the fault modes), after the trigger's echo,
    // at nowSeconds on a monotonic clock: a program starts at a trigger after idleness.
    std::vector<std::uint8_t> NextReading(double nowSeconds);

    const std::vector<RawReading>& SentReadings() const { return m_sent; }
    // Index into SentReadings of the current program's first reading.
    int ProgramStart() const { return m_programStart; }

  private:
    SimOptions m_options;
    std::function<RunProgram()> m_programSource;
    std::vector<RawReading> m_sent;
    std::optional<double> m_lastTrigger;
    int m_programStart = 0;
    bool m_hungUp = false;
};
