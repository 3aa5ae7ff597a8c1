// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SerialPortBase.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// How the simulated thermometer misbehaves once it has answered faultAfter queries.
enum class ThermometerFault {
    None,
    Silence, // answers nothing
    Garbage, // answers a line without a temperature
    HangUp,  // closes the line
};

struct ThermometerSimOptions {
    double temperatureC = 25.0;
    double driftKPerMin = 0.0; // from the first query on
    double noiseK = 0.0;       // amplitude of a uniform noise, drawn from seed and answer index
    std::uint32_t seed = 1;
    ThermometerFault fault = ThermometerFault::None;
    int faultAfter = 0;
};

// The thermometer's side of the default protocol without a line: a query line "IN_PV_00" is
// answered with the temperature as "24.96" and CR LF; other lines get no answer. Not
// thread-safe; its owner serialises the calls.
class CSimulatedThermometer {
  public:
    explicit CSimulatedThermometer(ThermometerSimOptions options) : m_options(options) {}

    // Takes bytes the program sent at nowSeconds (a monotonic clock); returns the answer bytes.
    std::string Receive(std::string_view bytes, double nowSeconds);
    // True once the hang-up fault has closed the line; it stays so.
    bool HungUp() const { return m_hungUp; }
    int Answers() const { return m_answers; }

    // The bath moves to celsius now; the drift goes on from there.
    void SetTemperature(double celsius, double nowSeconds);
    void SetFault(ThermometerFault fault, int after);
    // The temperature at nowSeconds, without noise.
    double TemperatureAt(double nowSeconds) const;
    const ThermometerSimOptions& Options() const { return m_options; }

  private:
    std::string Answer(double nowSeconds);

    ThermometerSimOptions m_options;
    std::string m_line;
    double m_origin = -1.0; // when the drift started; -1 before the first query
    int m_answers = 0;
    bool m_hungUp = false;
};

// A serial port with the simulated thermometer at its far end, in process: the program's --demo
// reads its temperature through it on every platform.
class CSimulatedThermometerPort final : public CSerialPortBase {
  public:
    explicit CSimulatedThermometerPort(ThermometerSimOptions options = {});

    CSimulatedThermometer& Thermometer() { return m_thermometer; }
    // The clock in ms the drift runs on (ClockMs by default).
    void SetClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }

    bool IsOpen() const override { return m_open; }
    std::string LastErrorText() const override { return {}; }

  protected:
    bool SupportsLine(const LineSettings& line) const override;
    bool OpenLine(const std::string& devicePath, const LineSettings& line) override;
    void CloseLine() override;
    void PurgeLine() override;
    void DrainLine() override {}
    IoResult ReadLine(std::uint8_t* buffer, int count) override;
    IoResult WriteLine(const std::uint8_t* bytes, int count) override;
    int LineBytesWaiting() override;

  private:
    CSimulatedThermometer m_thermometer;
    std::function<std::int64_t()> m_clock;
    std::deque<std::uint8_t> m_incoming;
    bool m_open = false;
};
