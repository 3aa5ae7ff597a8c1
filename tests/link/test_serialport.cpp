// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkTestSupport.h"
#include "Protocol.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(DevicePathForPort, DefaultsAndOverrides) {
    PortOverrides overrides;
    overrides[2] = "/dev/ttyUSB0";
    overrides[7] = "/dev/serial/by-id/usb-lab-if00";
    const struct {
        int index;
        const char* path;
    } cases[] = {
        {0, "/dev/ttyS0"},   {1, "/dev/ttyS1"},
        {2, "/dev/ttyUSB0"}, {7, "/dev/serial/by-id/usb-lab-if00"},
        {8, "/dev/ttyS8"},   {-1, ""}, // no device: fails to open rather than naming /dev/ttyS-1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DevicePathForPort(c.index, overrides), c.path) << c.index;
    }
}

// The permission hint names the device's group; a missing device has none to name.
TEST(DeviceGroupName, NamesTheOwningGroup) {
    EXPECT_FALSE(DeviceGroupName("/dev/null").empty());
    EXPECT_EQ(DeviceGroupName("/dev/velk-test-no-such-port"), "");
}

using SerialPortTest = SimulatorLink;

// Close on a closed port and a reopen must work: the exclusive flag must not outlive Close.
TEST_F(SerialPortTest, OpenCloseTwiceAndReopen) {
    StartWith({});
    EXPECT_TRUE(m_port.IsOpen());
    m_port.Close();
    EXPECT_FALSE(m_port.IsOpen());
    m_port.Close();
    EXPECT_FALSE(m_port.IsOpen());
    const int before = ClockMs();
    EXPECT_FALSE(m_port.ReadByte().has_value());
    EXPECT_LT(ClockMs() - before, 500) << "a closed port must not wait";
    EXPECT_EQ(m_port.BytesWaiting(), 0);
    m_port.WriteByte('#');
    EXPECT_EQ(m_sim->ReceivedBytes().size(), 0u);

    ASSERT_TRUE(m_port.OpenDevice(m_sim->SlavePath(), kInstrumentLine));
    EXPECT_TRUE(m_port.IsOpen());
}

TEST_F(SerialPortTest, OpenFailuresAreClassifiedAndLeaveThePortClosed) {
    StartWith({});
    // Held through a lock on another descriptor, as another program would hold it.
    const int holder = ::open(m_sim->SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    m_port.Close();
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const std::unique_ptr<ISerialPort> secondOwner = CreateSerialPort();
    ISerialPort& second = *secondOwner;
    Shorten(second);
    const struct {
        std::string path;
        OpenFailure failure;
        int error;
    } cases[] = {
        {"/dev/velk-test-no-such-port", OpenFailure::NoDevice, ENOENT},
        {"", OpenFailure::NoDevice, ENOENT},
        {"/dev/null", OpenFailure::NotATty, ENOTTY},
        {m_sim->SlavePath(), OpenFailure::Busy, EBUSY},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(second.OpenDevice(c.path, kInstrumentLine)) << c.path;
        EXPECT_FALSE(second.IsOpen()) << c.path;
        EXPECT_EQ(second.LastFailure(), c.failure) << c.path;
        EXPECT_EQ(second.LastErrorCode(), c.error) << c.path;
        EXPECT_EQ(second.LastDevice(), c.path);
    }
    // A speed the driver has no code for is refused before the device is touched.
    EXPECT_FALSE(
        second.OpenDevice("/dev/null", LineSettings{12345, 8, Parity::None, StopBits::Two}));
    EXPECT_EQ(second.LastFailure(), OpenFailure::BadSettings);
    ::close(holder);
    EXPECT_TRUE(second.OpenDevice(m_sim->SlavePath(), kInstrumentLine));
}

// Root passes TIOCEXCL, so only the lock keeps a second open of the same port out.
TEST_F(SerialPortTest, SecondPortOnTheSameDeviceIsBusy) {
    StartWith({});
    const std::unique_ptr<ISerialPort> secondOwner = CreateSerialPort();
    ISerialPort& second = *secondOwner;
    Shorten(second);
    EXPECT_FALSE(second.OpenDevice(m_sim->SlavePath(), kInstrumentLine));
    EXPECT_EQ(second.LastFailure(), OpenFailure::Busy);
    m_port.Close();
    EXPECT_TRUE(second.OpenDevice(m_sim->SlavePath(), kInstrumentLine));
}

// The line settings as the driver holds them, and the software handshake left alone.
TEST_F(SerialPortTest, LineSettingsReadBack) {
    StartWith({});
    for (const bool xon : {false, true}) {
        m_port.Close();
        const int peek = ::open(m_sim->SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(peek, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(peek, &tio), 0);
        tio.c_iflag = xon ? (tio.c_iflag | IXON) : (tio.c_iflag & ~IXON);
        tio.c_cflag |= HUPCL | PARENB;
        tio.c_lflag |= ICANON | ECHO;
        ASSERT_EQ(::tcsetattr(peek, TCSANOW, &tio), 0);

        ASSERT_TRUE(m_port.OpenDevice(m_sim->SlavePath(), kInstrumentLine));
        ASSERT_EQ(::tcgetattr(peek, &tio), 0);
        ::close(peek);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(tio.c_cflag & (PARENB | CRTSCTS | HUPCL), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | ISTRIP), 0u);
        EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u) << "handshake was " << xon;
    }
}

// Readings are binary: the XON and XOFF codes are data, even on a port that had the software
// handshake on before we opened it.
TEST_F(SerialPortTest, FlowControlBytesInAReadingArrive) {
    SimOptions options;
    options.scriptedReadings = {{0x1113, 0x1311}};
    StartWith(options);
    m_port.Close();
    const int peek = ::open(m_sim->SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peek, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(peek, &tio), 0);
    tio.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(::tcsetattr(peek, TCSANOW, &tio), 0);
    ::close(peek);
    ASSERT_TRUE(m_port.OpenDevice(m_sim->SlavePath(), kInstrumentLine));

    SendTrigger(m_port);
    ASSERT_TRUE(WaitUntilWaiting(m_port, kReadingBytes));
    const RawReading r = ReadReading(m_port);
    EXPECT_EQ(r.rawTau, 0x1113);
    EXPECT_EQ(r.rawD, 0x1311);
}

// Answers that reached the port before the open would be taken for the first reading.
TEST_F(SerialPortTest, InputFromBeforeTheOpenIsGone) {
    StartWith({});
    m_port.Write(reinterpret_cast<const std::uint8_t*>("#C#"), 3);
    ASSERT_TRUE(WaitUntilWaiting(m_port, 3));
    m_port.Close();
    ASSERT_TRUE(m_port.OpenDevice(m_sim->SlavePath(), kInstrumentLine));
    EXPECT_EQ(m_port.BytesWaiting(), 0);
}

// Discard drops what has arrived, and only that: the next answer still comes through.
TEST_F(SerialPortTest, BytesWaitingAndDiscard) {
    StartWith({});
    m_port.DiscardInput(); // nothing waiting: must not wait for a byte
    EXPECT_EQ(m_port.BytesWaiting(), 0);
    const std::uint8_t commands[] = {'#', 'C', '#'};
    EXPECT_EQ(m_port.Write(commands, 3), IoResult::Ok);
    ASSERT_TRUE(WaitUntilWaiting(m_port, 3));
    m_port.DiscardInput();
    EXPECT_EQ(m_port.BytesWaiting(), 0);

    EXPECT_EQ(m_port.WriteByte('C'), IoResult::Ok);
    EXPECT_EQ(m_port.ReadByte(), std::optional<std::uint8_t>('C'));
    m_port.Close();
    EXPECT_EQ(m_port.Write(commands, 1), IoResult::NotOpen);
    std::uint8_t byte = 0;
    EXPECT_EQ(m_port.Read(&byte, 1), IoResult::NotOpen);
}

TEST_F(SerialPortTest, ReadTimesOutWithNoByte) {
    SimOptions silent;
    silent.silent = true;
    StartWith(silent);
    m_port.SetReadTimeouts({40, 20, 0}); // one byte: 20 + 40 ms
    int before = ClockMs();
    EXPECT_FALSE(m_port.ReadByte().has_value());
    EXPECT_GE(ClockMs() - before, 60);
    std::uint8_t buffer[3];
    before = ClockMs();
    EXPECT_EQ(m_port.Read(buffer, 3), IoResult::TimedOut);
    EXPECT_GE(ClockMs() - before, 100);
    EXPECT_FALSE(m_port.IsHungUp());
}

TEST_F(SerialPortTest, HangUpMidRunReturnsPromptly) {
    SimOptions options;
    options.hangUpAfterReadings = 1;
    StartWith(options);
    ExpectHangUpMidRunReturnsPromptly(m_port, 2000);
}

// A peer that never reads fills the pty; a write must give up after its time-out.
TEST(SerialPortWrite, GivesUpWhenNobodyReads) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::unique_ptr<ISerialPort> portOwner = CreateSerialPort();
    ISerialPort& port = *portOwner;
    port.SetSettleTime(0);
    ASSERT_TRUE(port.OpenDevice(::ptsname(master), kInstrumentLine));
    port.SetWriteTimeouts({50, 0});
    const std::vector<std::uint8_t> flood(256 * 1024, 0x55);
    const int before = ClockMs();
    EXPECT_EQ(port.Write(flood.data(), static_cast<int>(flood.size())), IoResult::TimedOut);
    port.WriteByte(0x55);
    EXPECT_LT(ClockMs() - before, 5000);
    port.Close();
    ::close(master);
}

// The settling waits sleep: a busy wait would take a core from the rest of the machine.
TEST(DelayMs, SleepsInsteadOfSpinning) {
    timespec cpuBefore{}, cpuAfter{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
    const int before = ClockMs();
    DelayMs(100);
    const int waited = ClockMs() - before;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
    const double cpuMs =
        (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
    EXPECT_GE(waited, 100);
    EXPECT_LT(cpuMs, 50.0);
}

} // namespace
