// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThermometerSimulator.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CThermometerSimulator::CThermometerSimulator(ThermometerSimOptions options)
    : m_thermometer(options) {}

CThermometerSimulator::~CThermometerSimulator() {
    Stop();
}

bool CThermometerSimulator::Start() {
    if (m_thread.joinable()) {
        return true;
    }
    if (!OpenPtyLine(m_line)) {
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CThermometerSimulator::Stop() {
    if (m_thread.joinable()) {
        WakePtyLine(m_line);
        m_thread.join();
    }
    ClosePtyLine(m_line);
}

void CThermometerSimulator::SetTemperature(double celsius) {
    std::lock_guard lock(m_mutex);
    m_thermometer.SetTemperature(celsius, NowSeconds());
}

void CThermometerSimulator::SetFault(ThermometerFault fault, int after) {
    std::lock_guard lock(m_mutex);
    m_thermometer.SetFault(fault, after);
}

void CThermometerSimulator::FollowBathFile(std::string path) {
    std::lock_guard lock(m_mutex);
    m_bathFile = std::move(path);
}

void CThermometerSimulator::ReadBathFile(double nowSeconds) {
    if (m_bathFile.empty()) {
        return;
    }
    std::ifstream in(m_bathFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    // Only a change moves the bath, so a drift goes on from there; a file caught half written
    // (or missing) leaves the bath as it is.
    double celsius = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, celsius);
    if (text.empty() || error != std::errc() || stop != end || text == m_bathText) {
        return;
    }
    m_bathText = text;
    m_thermometer.SetTemperature(celsius, nowSeconds);
}

int CThermometerSimulator::Answers() const {
    std::lock_guard lock(m_mutex);
    return m_thermometer.Answers();
}

bool CThermometerSimulator::HungUp() const {
    std::lock_guard lock(m_mutex);
    return m_thermometer.HungUp();
}

void CThermometerSimulator::Run() {
    for (;;) {
        pollfd fds[2] = {{m_line.wake[0], POLLIN, 0}, {m_line.master, POLLIN, 0}};
        const int count = m_line.master >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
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
        char buffer[256];
        const ssize_t n = ::read(m_line.master, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            CloseFd(m_line.master);
            continue;
        }
        std::string answer;
        bool hungUp = false;
        {
            std::lock_guard lock(m_mutex);
            const double now = NowSeconds();
            ReadBathFile(now);
            answer =
                m_thermometer.Receive(std::string_view(buffer, static_cast<std::size_t>(n)), now);
            hungUp = m_thermometer.HungUp();
        }
        if (hungUp) {
            HangUp();
            continue;
        }
        Send(answer);
    }
}

void CThermometerSimulator::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size() && m_line.master >= 0) {
        const ssize_t n = ::write(m_line.master, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A program that does not read loses the answer, as on a real line.
            return;
        }
    }
}

void CThermometerSimulator::HangUp() {
    HangUpPtyLine(m_line);
}
