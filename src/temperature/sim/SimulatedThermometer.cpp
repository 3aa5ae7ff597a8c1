// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedThermometer.h"

#include "Clock.h"

#include <cstdio>

namespace {

// Uniform in [-1, 1] from seed and index: the same run gives the same noise.
double Noise(std::uint32_t seed, int index) {
    std::uint32_t x = seed * 2654435761u ^ static_cast<std::uint32_t>(index) * 40503u;
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return static_cast<double>(x) / 4294967295.0 * 2.0 - 1.0;
}

} // namespace

double CSimulatedThermometer::TemperatureAt(double nowSeconds) const {
    const double minutes = m_origin < 0.0 ? 0.0 : (nowSeconds - m_origin) / 60.0;
    return m_options.temperatureC + m_options.driftKPerMin * minutes;
}

void CSimulatedThermometer::SetTemperature(double celsius, double nowSeconds) {
    m_options.temperatureC = celsius;
    m_origin = nowSeconds;
}

void CSimulatedThermometer::SetFault(ThermometerFault fault, int after) {
    m_options.fault = fault;
    m_options.faultAfter = after;
}

std::string CSimulatedThermometer::Answer(double nowSeconds) {
    if (m_origin < 0.0) {
        m_origin = nowSeconds;
    }
    const bool faulty =
        m_options.fault != ThermometerFault::None && m_answers >= m_options.faultAfter;
    if (faulty && m_options.fault == ThermometerFault::HangUp) {
        m_hungUp = true;
        return {};
    }
    if (faulty && m_options.fault == ThermometerFault::Silence) {
        return {};
    }
    const int index = m_answers++;
    if (faulty) {
        return "E-- sensor\r\n";
    }
    const double value =
        TemperatureAt(nowSeconds) + m_options.noiseK * Noise(m_options.seed, index);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f\r\n", value);
    return text;
}

std::string CSimulatedThermometer::Receive(std::string_view bytes, double nowSeconds) {
    std::string out;
    for (const char c : bytes) {
        if (m_hungUp) {
            break;
        }
        if (c != '\r' && c != '\n') {
            // A line without an end is not a query; it cannot grow without bound either.
            if (m_line.size() < 64) {
                m_line += c;
            }
            continue;
        }
        if (m_line == "IN_PV_00") {
            out += Answer(nowSeconds);
        }
        m_line.clear();
    }
    return out;
}

CSimulatedThermometerPort::CSimulatedThermometerPort(ThermometerSimOptions options)
    : CSerialPortBase(-1, -1), m_thermometer(options), m_clock(ClockMs) {}

bool CSimulatedThermometerPort::SupportsLine(const LineSettings&) const {
    return true;
}

bool CSimulatedThermometerPort::OpenLine(const std::string&, const LineSettings&) {
    m_open = true;
    m_hungUp = m_thermometer.HungUp();
    m_incoming.clear();
    return true;
}

void CSimulatedThermometerPort::CloseLine() {
    m_open = false;
    m_incoming.clear();
}

void CSimulatedThermometerPort::PurgeLine() {
    m_incoming.clear();
}

IoResult CSimulatedThermometerPort::WriteLine(const std::uint8_t* bytes, int count) {
    const std::string answer = m_thermometer.Receive(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count)),
        static_cast<double>(m_clock()) / 1000.0);
    if (m_thermometer.HungUp()) {
        m_hungUp = true;
        m_incoming.clear();
        return Outcome(false);
    }
    m_incoming.insert(m_incoming.end(), answer.begin(), answer.end());
    return IoResult::Ok;
}

IoResult CSimulatedThermometerPort::ReadLine(std::uint8_t* buffer, int count) {
    // Answers are there at once: a read either finds its bytes or times out without waiting.
    if (static_cast<int>(m_incoming.size()) < count) {
        return Outcome(false);
    }
    for (int i = 0; i < count; ++i) {
        buffer[i] = m_incoming.front();
        m_incoming.pop_front();
    }
    return IoResult::Ok;
}

int CSimulatedThermometerPort::LineBytesWaiting() {
    return static_cast<int>(m_incoming.size());
}
