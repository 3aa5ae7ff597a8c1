// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimulatedSerialPort.h"

#include "Clock.h"

#include <algorithm>

// The error codes only show in messages, and this port fails neither way.
CSimulatedSerialPort::CSimulatedSerialPort(SimOptions options)
    : CSerialPortBase(-1, -1), m_instrument(std::move(options)), m_idleClock(ClockMs) {}

bool CSimulatedSerialPort::SupportsLine(const LineSettings&) const {
    return true;
}

bool CSimulatedSerialPort::OpenLine(const std::string&, const LineSettings&) {
    // Every path leads to the instrument in this process, not to the platform's device of that
    // name: the status line and the archive say so rather than name a port nothing went over.
    NameDevice(kSimulatedDeviceName);
    m_open = true;
    m_hungUp = m_instrument.HungUp();
    m_incoming.clear();
    return true;
}

void CSimulatedSerialPort::CloseLine() {
    m_open = false;
    m_incoming.clear();
}

void CSimulatedSerialPort::PurgeLine() {
    m_incoming.clear();
}

void CSimulatedSerialPort::DrainLine() {
    const std::int64_t now = ClockMs();
    while (!m_incoming.empty() && m_incoming.front().dueMs <= now) {
        m_incoming.pop_front();
    }
}

void CSimulatedSerialPort::Queue(const std::uint8_t* bytes, int count, std::int64_t dueMs) {
    for (int i = 0; i < count; ++i) {
        m_incoming.push_back({dueMs, bytes[i]});
    }
}

IoResult CSimulatedSerialPort::WriteLine(const std::uint8_t* bytes, int count) {
    const int delay = m_instrument.Options().answerDelayMs;
    for (int i = 0; i < count; ++i) {
        if (m_instrument.HangsUp()) {
            m_hungUp = true;
            m_incoming.clear();
            return Outcome(false);
        }
        const std::optional<std::uint8_t> echo = m_instrument.Echo(bytes[i]);
        if (!echo) {
            continue;
        }
        // Answers queue behind the ones still on their way, as on a line.
        std::int64_t due =
            std::max<std::int64_t>(ClockMs(), m_incoming.empty() ? 0 : m_incoming.back().dueMs);
        due += delay;
        Queue(&*echo, 1, due);
        if (bytes[i] == kCmdTrigger) {
            const std::vector<std::uint8_t> reading =
                m_instrument.NextReading(static_cast<double>(m_idleClock()) / 1000.0);
            Queue(reading.data(), static_cast<int>(reading.size()), due + delay);
        }
    }
    return IoResult::Ok;
}

IoResult CSimulatedSerialPort::ReadLine(std::uint8_t* buffer, int count) {
    const std::int64_t deadline =
        ClockMs() + static_cast<std::int64_t>(m_read.perByteMs) * count + m_read.totalConstantMs;
    int got = 0;
    for (;;) {
        const std::int64_t now = ClockMs();
        while (got < count && !m_incoming.empty() && m_incoming.front().dueMs <= now) {
            buffer[got++] = m_incoming.front().byte;
            m_incoming.pop_front();
        }
        if (got == count) {
            return IoResult::Ok;
        }
        if (now >= deadline) {
            return Outcome(false);
        }
        const std::int64_t next = m_incoming.empty() ? deadline : m_incoming.front().dueMs;
        DelayMs(static_cast<int>(std::min(next, deadline) - now));
    }
}

int CSimulatedSerialPort::LineBytesWaiting() {
    const std::int64_t now = ClockMs();
    return static_cast<int>(std::count_if(m_incoming.begin(), m_incoming.end(),
                                          [now](const Incoming& in) { return in.dueMs <= now; }));
}
