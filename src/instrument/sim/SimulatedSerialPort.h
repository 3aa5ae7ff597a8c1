// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SerialPortBase.h"
#include "SimulatedInstrument.h"

#include <deque>
#include <functional>

// The device a simulated port reports it opened, whatever path it was asked for.
inline constexpr const char* kSimulatedDeviceName = "simulated";

// A serial port with the simulated instrument at its far end, in process: every device it is
// asked to open is that instrument. The program's --demo uses it on every platform, so no
// pseudo-terminal or second program is needed.
class CSimulatedSerialPort final : public CSerialPortBase {
  public:
    explicit CSimulatedSerialPort(SimOptions options = {});

    // See CSimulatedInstrument::SetProgramSource.
    void SetProgramSource(std::function<RunProgram()> source) {
        m_instrument.SetProgramSource(std::move(source));
    }
    const CSimulatedInstrument& Instrument() const { return m_instrument; }
    // The clock, in ms, that tells the instrument how long it has been idle (ClockMs by
    // default); tests that move a run's clock by hand move this one with it.
    void SetIdleClock(std::function<std::int64_t()> clock) { m_idleClock = std::move(clock); }

    bool IsOpen() const override { return m_open; }
    std::string LastErrorText() const override { return {}; }

  protected:
    bool SupportsLine(const LineSettings& line) const override;
    bool OpenLine(const std::string& devicePath, const LineSettings& line) override;
    void CloseLine() override;
    void PurgeLine() override;
    void DrainLine() override;
    IoResult ReadLine(std::uint8_t* buffer, int count) override;
    IoResult WriteLine(const std::uint8_t* bytes, int count) override;
    int LineBytesWaiting() override;

  private:
    struct Incoming {
        std::int64_t dueMs; // when the byte has reached the port
        std::uint8_t byte;
    };
    void Queue(const std::uint8_t* bytes, int count, std::int64_t dueMs);

    CSimulatedInstrument m_instrument;
    std::function<std::int64_t()> m_idleClock;
    std::deque<Incoming> m_incoming;
    bool m_open = false;
};
