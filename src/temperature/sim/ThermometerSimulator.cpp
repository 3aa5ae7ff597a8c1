// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThermometerSimulator.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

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
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0) {
        CloseFd(m_master);
        return false;
    }
    // Held open here so that the program's close and reopen find the line as a real one.
    m_slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveKeeper < 0 || ::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseFd(m_slaveKeeper);
        CloseFd(m_master);
        return false;
    }
    // Raw: the query's CR must reach the thermometer as it was sent, not as a newline.
    termios tio{};
    if (::tcgetattr(m_slaveKeeper, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(m_slaveKeeper, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CThermometerSimulator::Stop() {
    if (m_thread.joinable()) {
        const char wake = 1;
        [[maybe_unused]] const auto n = ::write(m_wakePipe[1], &wake, 1);
        m_thread.join();
    }
    CloseFd(m_master);
    CloseFd(m_slaveKeeper);
    CloseFd(m_wakePipe[0]);
    CloseFd(m_wakePipe[1]);
}

void CThermometerSimulator::SetTemperature(double celsius) {
    std::lock_guard lock(m_mutex);
    m_thermometer.SetTemperature(celsius, NowSeconds());
}

void CThermometerSimulator::SetFault(ThermometerFault fault, int after) {
    std::lock_guard lock(m_mutex);
    m_thermometer.SetFault(fault, after);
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
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {m_master, POLLIN, 0}};
        const int count = m_master >= 0 ? 2 : 1;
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
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            CloseFd(m_master);
            continue;
        }
        std::string answer;
        bool hungUp = false;
        {
            std::lock_guard lock(m_mutex);
            answer = m_thermometer.Receive(std::string_view(buffer, static_cast<std::size_t>(n)),
                                           NowSeconds());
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
    while (sent < bytes.size() && m_master >= 0) {
        const ssize_t n = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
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
    CloseFd(m_master);
    CloseFd(m_slaveKeeper);
}
