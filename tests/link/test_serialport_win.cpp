// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows serial backend against the simulator. scripts/test-windows.sh runs velk-sim on
// Linux pseudo-terminals, maps them as COM ports of a wine prefix and names them here through
// the environment: VELK_TEST_COM_ECHO (a simulator that answers), VELK_TEST_COM_SILENT (one
// that never answers), VELK_TEST_COM_HANGUP (one that closes the line after one reading) and
// VELK_TEST_COM_STALLED (one that stops reading for minutes after the first byte).
#include "Clock.h"
#include "Instrument.h"
#include "PortTestSupport.h"
#include "Protocol.h"
#include "SerialPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <windows.h>

namespace {

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string PortFromEnvironment(const char* variable) {
    const char* name = std::getenv(variable);
    return name == nullptr ? std::string() : "\\\\.\\" + std::string(name);
}

class WinSerialPort : public ::testing::Test {
  protected:
    void OpenOn(const char* variable) {
        m_device = PortFromEnvironment(variable);
        ASSERT_FALSE(m_device.empty()) << variable << " is not set; run scripts/test-windows.sh";
        Shorten(m_port);
        ASSERT_TRUE(m_port.OpenDevice(m_device, kInstrumentLine))
            << m_device << ": error " << m_port.LastErrorCode() << " " << m_port.LastErrorText();
    }

    // A handle of our own on the port, as another program would have it.
    static HANDLE RawOpen(const std::string& device) {
        const std::wstring wide(device.begin(), device.end());
        return ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
    }

    // The line settings as the driver holds them.
    static DCB DriverState(const std::string& device) {
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        const HANDLE h = RawOpen(device);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << device;
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(::GetCommState(h, &dcb));
            ::CloseHandle(h);
        }
        return dcb;
    }

    std::string m_device;
    const std::unique_ptr<ISerialPort> m_portOwner = CreateSerialPort();
    ISerialPort& m_port = *m_portOwner;
};

// COM10 and above open only through the device namespace, and an override may be a bare name.
TEST(DevicePathForPort, DefaultsAndOverridesInTheDeviceNamespace) {
    PortOverrides overrides;
    overrides[2] = "COM12";
    overrides[7] = "\\\\?\\usb#vid_0403&pid_6001#a1b2c3";
    const struct {
        int index;
        const char* path;
    } cases[] = {
        {0, "\\\\.\\COM1"},        {1, "\\\\.\\COM2"}, {2, "\\\\.\\COM12"},
        {7, overrides[7].c_str()}, {8, "\\\\.\\COM9"}, {-1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DevicePathForPort(c.index, overrides), c.path) << c.index;
    }
    EXPECT_EQ(DeviceGroupName("\\\\.\\COM1"), "");
}

// Close twice and reopen; a closed port neither waits nor sends.
TEST_F(WinSerialPort, OpenCloseTwiceAndReopen) {
    OpenOn("VELK_TEST_COM_ECHO");
    EXPECT_TRUE(m_port.IsOpen());
    m_port.Close();
    m_port.Close();
    EXPECT_FALSE(m_port.IsOpen());
    const int before = ClockMs();
    EXPECT_FALSE(m_port.ReadByte().has_value());
    EXPECT_LT(ClockMs() - before, 500) << "a closed port must not wait";
    EXPECT_EQ(m_port.BytesWaiting(), 0);
    EXPECT_EQ(m_port.WriteByte('#'), IoResult::NotOpen);
    ASSERT_TRUE(m_port.OpenDevice(m_device, kInstrumentLine));
    EXPECT_TRUE(ConnectHandshake(m_port)) << "the reopened port must still talk";
}

TEST_F(WinSerialPort, OpenFailuresAreClassifiedAndLeaveThePortClosed) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "velk-not-a-port";
    std::ofstream(file) << "x";
    const struct {
        std::string path;
        LineSettings line;
        OpenFailure failure;
    } cases[] = {
        {"\\\\.\\COM250", kInstrumentLine, OpenFailure::NoDevice},
        {"", kInstrumentLine, OpenFailure::NoDevice},
        {file.string(), kInstrumentLine, OpenFailure::NotATty},
        {"\\\\.\\COM1", LineSettings{0, 8, Parity::None, StopBits::Two}, OpenFailure::BadSettings},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(m_port.OpenDevice(c.path, c.line)) << c.path;
        EXPECT_FALSE(m_port.IsOpen()) << c.path;
        EXPECT_EQ(m_port.LastFailure(), c.failure) << c.path;
        EXPECT_NE(m_port.LastErrorCode(), 0) << c.path;
        EXPECT_FALSE(m_port.LastErrorText().empty()) << c.path;
        EXPECT_EQ(m_port.LastDevice(), c.path);
    }
    std::filesystem::remove(file);
}

// The port is opened without sharing: a second program must get "busy", not a shared line.
TEST_F(WinSerialPort, SecondPortOnTheSameDeviceIsBusy) {
    OpenOn("VELK_TEST_COM_ECHO");
    const std::unique_ptr<ISerialPort> second = CreateSerialPort();
    Shorten(*second);
    if (second->OpenDevice(m_device, kInstrumentLine) && UnderWine()) {
        GTEST_SKIP() << "wine does not enforce the exclusive open of a COM port";
    }
    EXPECT_FALSE(second->IsOpen());
    EXPECT_EQ(second->LastFailure(), OpenFailure::Busy);
}

// 9600 8N2 as the driver holds it, and no handshake left from whoever used the port before:
// XON/XOFF would swallow the 0x11 and 0x13 bytes of a reading, RTS/CTS could hold the line.
TEST_F(WinSerialPort, LineSettingsReadBackWithoutHandshake) {
    m_device = PortFromEnvironment("VELK_TEST_COM_ECHO");
    ASSERT_FALSE(m_device.empty());
    {
        const HANDLE h = RawOpen(m_device);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        ASSERT_TRUE(::GetCommState(h, &dcb));
        dcb.BaudRate = 19200;
        dcb.Parity = EVENPARITY;
        dcb.fParity = TRUE;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        ASSERT_TRUE(::SetCommState(h, &dcb));
        ::CloseHandle(h);
    }
    Shorten(m_port);
    ASSERT_TRUE(m_port.OpenDevice(m_device, kInstrumentLine));
    m_port.Close();
    const DCB dcb = DriverState(m_device);
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_NE(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
}

// Windows reports modem-line calls on a line without modem lines as errors; that must not fail
// the open, as it does not on a pseudo-terminal under Linux.
TEST_F(WinSerialPort, ModemLinesAreLoweredOrTheLineHasNone) {
    m_device = PortFromEnvironment("VELK_TEST_COM_ECHO");
    ASSERT_FALSE(m_device.empty());
    const HANDLE h = RawOpen(m_device);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const bool lowered = ::EscapeCommFunction(h, CLRDTR) != FALSE;
    const DWORD error = lowered ? 0 : ::GetLastError();
    ::CloseHandle(h);
    Shorten(m_port);
    EXPECT_TRUE(m_port.OpenDevice(m_device, kInstrumentLine));
    if (!lowered && UnderWine()) {
        GTEST_SKIP() << "wine has no modem lines on a pseudo-terminal (EscapeCommFunction error "
                     << error << "); the open above succeeded without them";
    }
    EXPECT_TRUE(lowered) << "error " << error;
}

// The instrument's exchanges over this backend: handshake, then a whole reading and no more.
TEST_F(WinSerialPort, HandshakeAndOneReading) {
    OpenOn("VELK_TEST_COM_ECHO");
    ASSERT_TRUE(ConnectHandshake(m_port));
    SendTrigger(m_port);
    ASSERT_TRUE(WaitUntilWaiting(m_port, kReadingBytes));
    ReadReading(m_port);
    EXPECT_EQ(m_port.BytesWaiting(), 0);
}

// Answers that reached the port before the open would be taken for the first reading.
TEST_F(WinSerialPort, InputFromBeforeTheOpenIsGone) {
    OpenOn("VELK_TEST_COM_ECHO");
    const std::uint8_t commands[] = {'#', 'C', '#'};
    ASSERT_EQ(m_port.Write(commands, 3), IoResult::Ok);
    ASSERT_TRUE(WaitUntilWaiting(m_port, 3));
    m_port.Close();
    ASSERT_TRUE(m_port.OpenDevice(m_device, kInstrumentLine));
    EXPECT_EQ(m_port.BytesWaiting(), 0);
}

// Discard drops what has arrived, and only that: the next answer still comes through.
TEST_F(WinSerialPort, BytesWaitingAndDiscard) {
    OpenOn("VELK_TEST_COM_ECHO");
    const int before = ClockMs();
    m_port.DiscardInput(); // nothing waiting: must not wait for a byte
    EXPECT_LT(ClockMs() - before, 500);
    const std::uint8_t commands[] = {'#', 'C', '#'};
    EXPECT_EQ(m_port.Write(commands, 3), IoResult::Ok);
    ASSERT_TRUE(WaitUntilWaiting(m_port, 3));
    m_port.DiscardInput();
    EXPECT_EQ(m_port.BytesWaiting(), 0);
    EXPECT_EQ(m_port.WriteByte('C'), IoResult::Ok);
    EXPECT_EQ(m_port.ReadByte(), std::optional<std::uint8_t>('C'));
}

// COMMTIMEOUTS carry the interface's times: per byte plus constant, and all zero must return
// at once instead of Windows' "wait forever".
TEST_F(WinSerialPort, ReadTimesOutWithNoByte) {
    OpenOn("VELK_TEST_COM_SILENT");
    m_port.SetReadTimeouts({40, 20, 0}); // one byte: 20 + 40 ms
    int before = ClockMs();
    EXPECT_FALSE(m_port.ReadByte().has_value());
    EXPECT_GE(ClockMs() - before, 60 - 16) << "Windows timers tick in up to 16 ms";
    std::uint8_t buffer[3];
    before = ClockMs();
    EXPECT_EQ(m_port.Read(buffer, 3), IoResult::TimedOut);
    EXPECT_GE(ClockMs() - before, 100 - 16);
    m_port.SetReadTimeouts({0, 0, 0});
    before = ClockMs();
    EXPECT_EQ(m_port.Read(buffer, 3), IoResult::TimedOut);
    EXPECT_LT(ClockMs() - before, 1000) << "a zero time-out must not wait forever";
    EXPECT_FALSE(m_port.IsHungUp());
}

// A peer that stops reading fills the line; a write must give up after its time-out.
TEST_F(WinSerialPort, WriteGivesUpWhenNobodyReads) {
    OpenOn("VELK_TEST_COM_STALLED");
    m_port.WriteByte(kCmdSync); // the simulator stops reading while it holds this answer
    m_port.SetWriteTimeouts({50, 0});
    const std::vector<std::uint8_t> flood(256 * 1024, 0x55);
    const int before = ClockMs();
    EXPECT_EQ(m_port.Write(flood.data(), static_cast<int>(flood.size())), IoResult::TimedOut);
    EXPECT_LT(ClockMs() - before, 5000);
}

// A wider bound than on Linux: every call under wine is slower.
TEST_F(WinSerialPort, HangUpMidRunReturnsPromptly) {
    OpenOn("VELK_TEST_COM_HANGUP");
    ExpectHangUpMidRunReturnsPromptly(m_port, 4000);
}

} // namespace
