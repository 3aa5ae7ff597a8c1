#include "SerialPort.h"

#include "Clock.h"

#include <algorithm>
#include <cerrno>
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

CSerialPort g_serialPort;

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

int ToWait(long long milliseconds) {
    return static_cast<int>(std::clamp<long long>(milliseconds, 0, 1'000'000'000));
}

} // namespace

std::string DevicePathForPort(int portIndex, const std::array<std::string, 8>& overrides) {
    if (portIndex < 0) {
        return {};
    }
    if (portIndex < static_cast<int>(overrides.size()) && !overrides[portIndex].empty()) {
        return overrides[portIndex];
    }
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

CSerialPort::~CSerialPort() {
    Close();
}

int CSerialPort::Open(int portIndex, std::uint32_t baudRate, std::uint8_t byteSize) {
    return OpenDevice(DevicePathForPort(portIndex, m_overrides), baudRate, byteSize);
}

int CSerialPort::Fail(OpenFailure failure, int error) {
    m_lastFailure = failure;
    m_lastErrno = error;
    return 1;
}

int CSerialPort::OpenDevice(const std::string& devicePath, std::uint32_t baudRate,
                            std::uint8_t byteSize) {
    // A second Open without Close would otherwise leak the descriptor and keep its lock.
    Close();
    m_lastDevice = devicePath;
    m_lastFailure = OpenFailure::None;
    m_lastErrno = 0;

    speed_t speed = B9600;
    tcflag_t size = CS8;
    if (!SpeedFor(baudRate, speed) || !SizeFor(byteSize, size)) {
        return Fail(OpenFailure::Other, EINVAL);
    }
    if (devicePath.empty()) {
        return Fail(OpenFailure::NoDevice, ENOENT);
    }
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
    tio.c_cflag |= size | CSTOPB | CLOCAL | CREAD;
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
    const tcflag_t kLineBits = CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL;
    if ((actual.c_cflag & kLineBits) != (tio.c_cflag & kLineBits) ||
        (actual.c_lflag & (ICANON | ECHO | ISIG)) != 0 || ::cfgetispeed(&actual) != speed ||
        ::cfgetospeed(&actual) != speed) {
        return giveUp(OpenFailure::Other, EINVAL);
    }
    // DTR and RTS off; a pseudo-terminal has no modem lines and refuses, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);

    m_hPort = fd;
    // Nothing is sent while the instrument settles; then both queues are purged, and what
    // arrived during the last wait is drained.
    const int step = m_settleMs / 6;
    Delay(step);
    Delay(step);
    Delay(step);
    ::tcflush(fd, TCIOFLUSH);
    Delay(m_settleMs - 3 * step);
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0) {
        // Everything counted now goes, however many 1024-byte chunks that takes.
        std::uint8_t scratch[kDrainChunk];
        while (waiting > 0) {
            const ssize_t n = ::read(fd, scratch, std::min(waiting, kDrainChunk));
            if (n <= 0) {
                break;
            }
            waiting -= static_cast<int>(n);
        }
    }
    m_isOpen = 1;
    return 0;
}

void CSerialPort::Close() {
    if (m_hPort >= 0) {
        // Unsent output could hold close() for the driver's closing wait; the exclusive flag
        // would outlive us while the far side keeps the line, blocking the next open.
        ::tcflush(m_hPort, TCOFLUSH);
        ::ioctl(m_hPort, TIOCNXCL);
        ::close(m_hPort);
    }
    m_hPort = -1;
    m_isOpen = 0;
    m_hungUp = false;
}

void CSerialPort::MarkHungUp() {
    m_hungUp = true;
}

bool CSerialPort::WaitFor(short events, int timeoutMs) {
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
        MarkHungUp();
        return false;
    }
}

int CSerialPort::ReadBuffer(std::uint8_t* buffer, int count) {
    if (!m_isOpen || m_hungUp || count <= 0) {
        return 0;
    }
    const long long total =
        Clamp0(static_cast<long long>(m_readMultiplier) * count) + Clamp0(m_readConstant);
    const long long deadline = ClockMs() + total;
    int got = 0;
    while (got < count && !m_hungUp) {
        long long wait = deadline - ClockMs();
        if (got > 0 && m_readInterval > 0) {
            wait = std::min<long long>(wait, m_readInterval);
        }
        if (!WaitFor(POLLIN, ToWait(wait))) {
            break;
        }
        const ssize_t n = ::read(m_hPort, buffer + got, static_cast<size_t>(count - got));
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0 || IsLineGone(errno)) {
            // Readable but empty is how a vanished adapter looks.
            MarkHungUp();
        } else if (errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    return got == count ? 1 : 0;
}

int CSerialPort::ReadByte() {
    std::uint8_t byte = 255;
    if (m_isOpen && !m_hungUp) {
        ReadBuffer(&byte, 1);
    }
    return byte;
}

void CSerialPort::WriteBuffer(const std::uint8_t* bytes, int count) {
    if (!m_isOpen || m_hungUp || count <= 0) {
        return;
    }
    const long long total =
        Clamp0(static_cast<long long>(m_writeMultiplier) * count) + Clamp0(m_writeConstant);
    const long long deadline = ClockMs() + total;
    int sent = 0;
    while (sent < count && !m_hungUp) {
        if (!WaitFor(POLLOUT, ToWait(deadline - ClockMs()))) {
            return; // nobody takes the bytes: give up rather than block the program
        }
        // One byte at a time: POLLOUT promises room for at least one, so this never blocks.
        const ssize_t n = ::write(m_hPort, bytes + sent, 1);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n < 0 && IsLineGone(errno)) {
            MarkHungUp();
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

void CSerialPort::WriteByte(std::uint8_t byte) {
    WriteBuffer(&byte, 1);
}

void CSerialPort::WriteString(const char* text) {
    for (; m_isOpen && *text != '\0'; ++text) {
        WriteByte(static_cast<std::uint8_t>(*text));
    }
}

int CSerialPort::ReadUntil(char* buffer, char delimiter, int maxLength) {
    if (!m_isOpen) {
        buffer[0] = '\0';
        return -1;
    }
    int length = 0;
    while (length < maxLength) {
        const char c = static_cast<char>(ReadByte());
        buffer[length++] = c;
        if (c == delimiter) {
            break;
        }
    }
    buffer[length] = '\0';
    return 0;
}

int CSerialPort::BytesWaiting() {
    if (m_hPort < 0 || m_hungUp) {
        return 0;
    }
    int waiting = 0;
    if (::ioctl(m_hPort, FIONREAD, &waiting) != 0) {
        if (IsLineGone(errno)) {
            MarkHungUp();
        }
        return 0;
    }
    return waiting;
}

int CSerialPort::DiscardInput() {
    const int waiting = BytesWaiting();
    for (int i = 0; i < waiting; ++i) {
        ReadByte();
    }
    return 0;
}

void CSerialPort::Delay(int milliseconds) {
    // Sleeps to the deadline instead of spinning on the clock: same wait, no core burnt.
    const long long deadline = static_cast<long long>(ClockMs()) + std::max(milliseconds, 0);
    for (long long now = ClockMs(); now < deadline; now = ClockMs()) {
        const long long left = deadline - now;
        timespec pause{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

int CSerialPort::SetReadTimeouts(int totalConstant, int totalMultiplier, int interval) {
    m_readConstant = std::max(totalConstant, 0);
    m_readMultiplier = std::max(totalMultiplier, 0);
    m_readInterval = std::max(interval, 0);
    return 1;
}

int CSerialPort::SetWriteTimeouts(int totalConstant, int totalMultiplier) {
    m_writeConstant = std::max(totalConstant, 0);
    m_writeMultiplier = std::max(totalMultiplier, 0);
    return 1;
}
