// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentSimulator.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

CInstrumentSimulator::CInstrumentSimulator(SimOptions options)
    : m_answerDelayMs(options.answerDelayMs), m_instrument(std::move(options)) {}

CInstrumentSimulator::~CInstrumentSimulator() {
    Stop();
}

bool CInstrumentSimulator::Start() {
    if (m_thread.joinable()) {
        return true;
    }
    static_assert(kInstrumentLine.baudRate == 9600,
                  "the pty's speed follows the instrument's line");
    if (!OpenPtyLine(m_line)) {
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CInstrumentSimulator::Stop() {
    if (m_thread.joinable()) {
        WakePtyLine(m_line);
        m_thread.join();
    }
    ClosePtyLine(m_line);
}

std::string CInstrumentSimulator::SlavePath() const {
    return m_line.slavePath;
}

std::vector<RawReading> CInstrumentSimulator::SentReadings() const {
    std::lock_guard lock(m_mutex);
    return m_instrument.SentReadings();
}

std::vector<std::uint8_t> CInstrumentSimulator::ReceivedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void CInstrumentSimulator::Run() {
    for (;;) {
        pollfd fds[2] = {{m_line.wake[0], POLLIN, 0}, {m_line.master, POLLIN, 0}};
        // After the hang-up the master is closed: only the wake-up is left to wait for.
        const int count = m_line.master >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (count < 2 || fds[1].revents == 0) {
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = ::read(m_line.master, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            // The line is gone for good; wait for Stop without spinning.
            CloseFd(m_line.master);
            continue;
        }
        for (ssize_t i = 0; i < n && m_line.master >= 0; ++i) {
            {
                std::lock_guard lock(m_mutex);
                m_received.push_back(buffer[i]);
            }
            Answer(buffer[i]);
        }
    }
}

void CInstrumentSimulator::Answer(std::uint8_t command) {
    std::optional<std::uint8_t> echo;
    {
        std::lock_guard lock(m_mutex);
        m_hungUp = m_instrument.HangsUp();
        echo = m_instrument.Echo(command);
    }
    if (m_hungUp) {
        HangUp();
        return;
    }
    if (!echo || !Pause(m_answerDelayMs)) {
        return;
    }
    if (command == kCmdTrigger) {
        // Counted before the answer goes out: whoever has the answer must find the count.
        ++m_triggers;
    }
    Send(&*echo, 1);
    if (command != kCmdTrigger || !Pause(m_answerDelayMs)) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    {
        // Recorded before sending so a test that has read the bytes always finds the words.
        std::lock_guard lock(m_mutex);
        bytes = m_instrument.NextReading(
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    Send(bytes.data(), static_cast<int>(bytes.size()));
}

bool CInstrumentSimulator::Pause(int milliseconds) {
    if (milliseconds <= 0) {
        return true;
    }
    pollfd wake{m_line.wake[0], POLLIN, 0};
    return ::poll(&wake, 1, milliseconds) == 0;
}

void CInstrumentSimulator::Send(const std::uint8_t* bytes, int count) {
    while (count > 0 && m_line.master >= 0) {
        const ssize_t n = ::write(m_line.master, bytes, static_cast<size_t>(count));
        if (n > 0) {
            bytes += n;
            count -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // The program is not reading; wait for room but stay stoppable.
            pollfd fds[2] = {{m_line.wake[0], POLLIN, 0}, {m_line.master, POLLOUT, 0}};
            if (::poll(fds, 2, 1000) <= 0 || fds[0].revents != 0) {
                return;
            }
            continue;
        }
        return;
    }
}

void CInstrumentSimulator::HangUp() {
    HangUpPtyLine(m_line);
}
