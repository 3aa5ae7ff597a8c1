// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX backend of ISerialPort: a termios tty with poll() for the time-outs.
#include "SerialPortBase.h"

#include "Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDrainChunk = 1024;

bool SpeedFor(std::uint32_t baudRate, speed_t& speed) {
    static const std::pair<std::uint32_t, speed_t> kSpeeds[] = {
        {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
    };
    for (const auto& [rate, code] : kSpeeds) {
        if (rate == baudRate) {
            speed = code;
            return true;
        }
    }
    return false;
}

bool SizeFor(std::uint8_t byteSize, tcflag_t& size) {
    switch (byteSize) {
    case 5:
        size = CS5;
        return true;
    case 6:
        size = CS6;
        return true;
    case 7:
        size = CS7;
        return true;
    case 8:
        size = CS8;
        return true;
    default:
        return false;
    }
}

bool FramingFor(const LineSettings& line, tcflag_t& flags) {
    tcflag_t size = 0;
    if (!SizeFor(line.dataBits, size)) {
        return false;
    }
    flags = size;
    if (line.parity != Parity::None) {
        flags |= PARENB;
    }
    if (line.parity == Parity::Odd) {
        flags |= PARODD;
    }
    if (line.stopBits == StopBits::Two) {
        flags |= CSTOPB;
    }
    return true;
}

OpenFailure FailureFor(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return OpenFailure::NoDevice;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenFailure::Busy;
    case EACCES:
    case EPERM:
        return OpenFailure::Permission;
    case ENOTTY:
        return OpenFailure::NotATty;
    default:
        return OpenFailure::Other;
    }
}

// Errors after which no byte can ever pass again: the adapter or the far side is gone.
bool IsLineGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

long long Clamp0(long long value) {
    return value < 0 ? 0 : value;
}

// When a transfer of count bytes must have ended: perByteMs * count + constantMs from now.
long long Deadline(int perByteMs, int constantMs, int count) {
    return ClockMs() + Clamp0(static_cast<long long>(perByteMs) * count) + Clamp0(constantMs);
}

int ToWait(long long milliseconds) {
    return static_cast<int>(std::clamp<long long>(milliseconds, 0, 1'000'000'000));
}

class CPosixSerialPort final : public CSerialPortBase {
  public:
    CPosixSerialPort() : CSerialPortBase(EINVAL, ENOENT) {}
    ~CPosixSerialPort() override { Close(); }
    CPosixSerialPort(const CPosixSerialPort&) = delete;
    CPosixSerialPort& operator=(const CPosixSerialPort&) = delete;

    bool IsOpen() const override { return m_hPort >= 0; }
    void SetWakeFd(int fd) override { m_wakeFd = fd; }
    std::string LastErrorText() const override { return std::strerror(LastErrorCode()); }

  private:
    bool SupportsLine(const LineSettings& line) const override;
    bool OpenLine(const std::string& devicePath, const LineSettings& line) override;
    void CloseLine() override;
    void PurgeLine() override { ::tcflush(m_hPort, TCIOFLUSH); }
    void DrainLine() override;
    IoResult ReadLine(std::uint8_t* buffer, int count) override;
    IoResult WriteLine(const std::uint8_t* bytes, int count) override;
    int LineBytesWaiting() override;

    // Waits up to timeoutMs for the line; false on time-out, and marks a hang-up when seen.
    bool WaitFor(short events, int timeoutMs);

    int m_hPort = -1;
    int m_wakeFd = -1;
};

CPosixSerialPort g_port;

} // namespace

ISerialPort& g_serialPort = g_port;

std::unique_ptr<ISerialPort> CreateSerialPort() {
    return std::make_unique<CPosixSerialPort>();
}

std::string OverrideDevicePath(const std::string& name) {
    return name;
}

std::string DefaultDevicePath(int portIndex) {
    return "/dev/ttyS" + std::to_string(portIndex);
}

std::string DeviceGroupName(const std::string& devicePath) {
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return {};
    }
    return found->gr_name;
}

bool CPosixSerialPort::SupportsLine(const LineSettings& line) const {
    speed_t speed = B9600;
    tcflag_t framing = CS8;
    return SpeedFor(line.baudRate, speed) && FramingFor(line, framing);
}

bool CPosixSerialPort::OpenLine(const std::string& devicePath, const LineSettings& line) {
    // SupportsLine has found both.
    speed_t speed = B9600;
    tcflag_t framing = CS8;
    SpeedFor(line.baudRate, speed);
    FramingFor(line, framing);
    // Non-blocking so that a port waiting for carrier cannot hang the open.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Fail(FailureFor(error), error);
    }
    const auto giveUp = [&](OpenFailure failure, int error) {
        ::close(fd);
        return Fail(failure, error);
    };
    if (!::isatty(fd)) {
        return giveUp(OpenFailure::NotATty, ENOTTY);
    }
    // TIOCEXCL does not stop root, the flock does; both together keep the line ours alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return giveUp(error == EWOULDBLOCK ? OpenFailure::Busy : FailureFor(error),
                      error == EWOULDBLOCK ? EBUSY : error);
    }
    ::ioctl(fd, TIOCEXCL);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        return giveUp(FailureFor(error), error);
    }
    // Binary line: no echo, no line editing, no character translation, and no software
    // handshake either: Linux ttys start with IXON on, which would swallow every 0x11 and
    // 0x13 byte of a reading.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    tio.c_cflag |= framing | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcsetattr(fd, TCSANOW, &tio);

    // tcsetattr succeeds when any one change took; only reading back shows the line is right.
    termios actual{};
    if (::tcgetattr(fd, &actual) != 0) {
        const int error = errno;
        return giveUp(FailureFor(error), error);
    }
    const tcflag_t kLineBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    if ((actual.c_cflag & kLineBits) != (tio.c_cflag & kLineBits) ||
        (actual.c_lflag & (ICANON | ECHO | ISIG)) != 0 || ::cfgetispeed(&actual) != speed ||
        ::cfgetospeed(&actual) != speed) {
        return giveUp(OpenFailure::BadSettings, EINVAL);
    }
    // DTR and RTS off; a pseudo-terminal has no modem lines and refuses, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);

    m_hPort = fd;
    return true;
}

void CPosixSerialPort::DrainLine() {
    int waiting = 0;
    if (::ioctl(m_hPort, FIONREAD, &waiting) == 0) {
        // Everything counted now goes, however many 1024-byte chunks that takes.
        std::uint8_t scratch[kDrainChunk];
        while (waiting > 0) {
            const ssize_t n = ::read(m_hPort, scratch, std::min(waiting, kDrainChunk));
            if (n <= 0) {
                break;
            }
            waiting -= static_cast<int>(n);
        }
    }
}

void CPosixSerialPort::CloseLine() {
    // Unsent output could hold close() for the driver's closing wait; the exclusive flag
    // would outlive us while the far side keeps the line, blocking the next open.
    ::tcflush(m_hPort, TCOFLUSH);
    ::ioctl(m_hPort, TIOCNXCL);
    ::close(m_hPort);
    m_hPort = -1;
}

bool CPosixSerialPort::WaitFor(short events, int timeoutMs) {
    for (;;) {
        pollfd p[2] = {{m_hPort, events, 0}, {m_wakeFd, POLLIN, 0}};
        const std::int64_t start = ClockMs();
        const int ready = ::poll(p, m_wakeFd >= 0 ? 2 : 1, std::max(timeoutMs, 0));
        if (ready < 0 && errno == EINTR) {
            timeoutMs -= static_cast<int>(ClockMs() - start);
            continue;
        }
        if (ready <= 0 || p[1].revents != 0) {
            return false;
        }
        if ((p[0].revents & events) != 0) {
            return true;
        }
        // POLLHUP, POLLERR or POLLNVAL without the event asked for.
        m_hungUp = true;
        return false;
    }
}

IoResult CPosixSerialPort::ReadLine(std::uint8_t* buffer, int count) {
    const long long deadline = Deadline(m_read.perByteMs, m_read.totalConstantMs, count);
    int got = 0;
    while (got < count && !m_hungUp) {
        long long wait = deadline - ClockMs();
        if (got > 0 && m_read.intervalMs > 0) {
            wait = std::min<long long>(wait, m_read.intervalMs);
        }
        if (!WaitFor(POLLIN, ToWait(wait))) {
            break;
        }
        const ssize_t n = ::read(m_hPort, buffer + got, static_cast<size_t>(count - got));
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0 || IsLineGone(errno)) {
            // Readable but empty is how a vanished adapter looks.
            m_hungUp = true;
        } else if (errno != EINTR && errno != EAGAIN) {
            return IoResult::Failed;
        }
    }
    return Outcome(got == count);
}

IoResult CPosixSerialPort::WriteLine(const std::uint8_t* bytes, int count) {
    const long long deadline = Deadline(m_write.perByteMs, m_write.totalConstantMs, count);
    int sent = 0;
    while (sent < count && !m_hungUp) {
        if (!WaitFor(POLLOUT, ToWait(deadline - ClockMs()))) {
            break; // nobody takes the bytes: give up rather than block the program
        }
        // One byte at a time: POLLOUT promises room for at least one, so this never blocks.
        const ssize_t n = ::write(m_hPort, bytes + sent, 1);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n < 0 && IsLineGone(errno)) {
            m_hungUp = true;
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return IoResult::Failed;
        }
    }
    return Outcome(sent == count);
}

int CPosixSerialPort::LineBytesWaiting() {
    int waiting = 0;
    if (::ioctl(m_hPort, FIONREAD, &waiting) != 0) {
        if (IsLineGone(errno)) {
            m_hungUp = true;
        }
        return 0;
    }
    return waiting;
}
