// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentSimulator.h"

#include "Conversion.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Noise must depend only on seed and reading index, never on timing, so a run can be recomputed.
double Uniform(std::uint32_t seed, int k, int channel) {
    std::uint64_t x = (static_cast<std::uint64_t>(seed) << 32) ^
                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k)) << 1) ^
                      static_cast<std::uint64_t>(channel);
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

std::uint16_t ClampWord(double raw) {
    if (!(raw >= 0.0)) { // NaN lands at 0 too
        return 0;
    }
    if (raw >= 65535.0) {
        return 65535;
    }
    return static_cast<std::uint16_t>(std::lround(raw));
}

int ClampIndex(int index, int count) {
    return std::clamp(index, 0, count - 1);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

FlowPoint SimulatedFlowPoint(const SimOptions& o, int k) {
    const double up = std::max(o.rampUpSeconds, 0.0);
    const double down = std::max(o.rampDownSeconds, 0.0);
    const double period = up + down;
    const double t = k * kSimReadingPeriodSeconds;
    double rate = 0.0;
    double structure = 1.0;
    if (period > 0.0) {
        const double phase = std::fmod(t, period);
        rate = phase < up ? o.maxShearRate * phase / up
                          : o.maxShearRate * (1.0 - (phase - up) / std::max(down, 1e-9));
        structure = 1.0 + o.thixotropy * (1.0 - phase / period);
    }
    rate = std::max(rate, 0.0);
    FlowPoint p;
    p.d = rate * (1.0 + o.noise * Uniform(o.seed, k, 0));
    p.tau = (o.yieldStress + o.consistency * std::pow(rate, o.flowIndex)) * structure *
            (1.0 + o.noise * Uniform(o.seed, k, 1));
    return p;
}

RawReading EncodeFlowPoint(const SimOptions& o, FlowPoint point) {
    const double tauUnit = RangePower(ClampIndex(o.tauRange, kRangeCount)) *
                           kHeads[ClampIndex(o.head, kHeadCount)].tauFactor;
    const double dUnit = RangePower(ClampIndex(o.dRange, kRangeCount)) * kDFactor;
    RawReading r;
    r.rawTau = ClampWord(kTauOffset - point.tau / tauUnit / kCountScale * kTauCounts);
    r.rawD = ClampWord(kDOffset - point.d / dUnit / kCountScale * kDCounts);
    return r;
}

RawReading SimulatedReading(const SimOptions& options, int k) {
    RawReading r =
        options.scriptedReadings.empty()
            ? EncodeFlowPoint(options, SimulatedFlowPoint(options, k))
            : options
                  .scriptedReadings[static_cast<std::size_t>(k) % options.scriptedReadings.size()];
    if (options.clipAfterReadings >= 0 && k >= options.clipAfterReadings) {
        r.rawTau = 0xffff;
    }
    return r;
}

CInstrumentSimulator::CInstrumentSimulator(SimOptions options) : m_options(options) {}

CInstrumentSimulator::~CInstrumentSimulator() {
    Stop();
}

bool CInstrumentSimulator::Start() {
    if (m_thread.joinable()) {
        return true;
    }
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        return false;
    }
    char name[128] = {};
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0) {
        CloseFd(m_master);
        return false;
    }
    // Holding the slave open ourselves keeps the master from seeing a hang-up each time the
    // program closes the port, so close and reopen work as on a real line.
    m_slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveKeeper < 0 || ::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        CloseFd(m_slaveKeeper);
        CloseFd(m_master);
        return false;
    }
    // The instrument speaks binary: no echo, no line editing, no flow-control characters.
    termios tio{};
    if (::tcgetattr(m_slaveKeeper, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        static_assert(kInstrumentLine.baudRate == 9600,
                      "the pty's speed follows the instrument's line");
        ::cfsetspeed(&tio, B9600);
        ::tcsetattr(m_slaveKeeper, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = name;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CInstrumentSimulator::Stop() {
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

std::string CInstrumentSimulator::SlavePath() const {
    return m_slavePath;
}

std::vector<RawReading> CInstrumentSimulator::SentReadings() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::vector<std::uint8_t> CInstrumentSimulator::ReceivedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void CInstrumentSimulator::Run() {
    for (;;) {
        pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {m_master, POLLIN, 0}};
        // After the hang-up the master is closed: only the wake-up is left to wait for.
        const int count = m_master >= 0 ? 2 : 1;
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
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            // The line is gone for good; wait for Stop without spinning.
            CloseFd(m_master);
            continue;
        }
        for (ssize_t i = 0; i < n && m_master >= 0; ++i) {
            {
                std::lock_guard lock(m_mutex);
                m_received.push_back(buffer[i]);
            }
            Answer(buffer[i]);
        }
    }
}

void CInstrumentSimulator::Answer(std::uint8_t command) {
    const SimOptions& o = m_options;
    if (o.hangUpAfterReadings >= 0) {
        std::lock_guard lock(m_mutex);
        if (static_cast<int>(m_sent.size()) >= o.hangUpAfterReadings) {
            // Closing now, on the next command, rather than right after the last reading:
            // a hang-up flushes the far side's queue and would swallow that reading.
            m_hungUp = true;
        }
    }
    if (m_hungUp) {
        HangUp();
        return;
    }
    if (o.silent) {
        return;
    }
    std::uint8_t answer = 0;
    switch (command) {
    case kCmdSync:
        answer = o.handshakeFault == HandshakeFault::WrongSync ? '?' : kCmdSync;
        break;
    case kCmdConnect:
        answer = o.handshakeFault == HandshakeFault::WrongConnect ? '?' : kCmdConnect;
        break;
    case kCmdTrigger:
        answer = kCmdTrigger;
        break;
    default:
        return; // the instrument ignores what it does not know
    }
    if (!Pause(o.answerDelayMs)) {
        return;
    }
    if (command == kCmdTrigger) {
        // Counted before the answer goes out: whoever has the answer must find the count.
        ++m_triggers;
    }
    Send(&answer, 1);
    if (command != kCmdTrigger) {
        return;
    }
    int k = 0;
    {
        std::lock_guard lock(m_mutex);
        k = static_cast<int>(m_sent.size());
    }
    const RawReading r = SimulatedReading(o, k);
    std::uint8_t bytes[kReadingBytes + 1] = {
        static_cast<std::uint8_t>(r.rawTau >> 8), static_cast<std::uint8_t>(r.rawTau & 0xff),
        static_cast<std::uint8_t>(r.rawD >> 8), static_cast<std::uint8_t>(r.rawD & 0xff), 0x5a};
    int length = kReadingBytes;
    if (k == o.lostByteInReading) {
        length = kReadingBytes - 1;
    }
    if (k == o.extraByteAfterReading) {
        length = kReadingBytes + 1;
    }
    if (!Pause(o.answerDelayMs)) {
        return;
    }
    {
        // Recorded before sending so a test that has read the bytes always finds the words.
        std::lock_guard lock(m_mutex);
        m_sent.push_back(r);
    }
    Send(bytes, length);
}

bool CInstrumentSimulator::Pause(int milliseconds) {
    if (milliseconds <= 0) {
        return true;
    }
    pollfd wake{m_wakePipe[0], POLLIN, 0};
    return ::poll(&wake, 1, milliseconds) == 0;
}

void CInstrumentSimulator::Send(const std::uint8_t* bytes, int count) {
    while (count > 0 && m_master >= 0) {
        const ssize_t n = ::write(m_master, bytes, static_cast<size_t>(count));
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
            pollfd fds[2] = {{m_wakePipe[0], POLLIN, 0}, {m_master, POLLOUT, 0}};
            if (::poll(fds, 2, 1000) <= 0 || fds[0].revents != 0) {
                return;
            }
            continue;
        }
        return;
    }
}

void CInstrumentSimulator::HangUp() {
    CloseFd(m_master);
    CloseFd(m_slaveKeeper);
}
