// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

// Speed and framing of the line. Flow control is always off: no hardware or software handshake
// may eat bytes or hold the line.
struct LineSettings {
    std::uint32_t baudRate = 9600;
    std::uint8_t dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
};

// Times in ms. A read of n bytes may wait perByteMs * n + totalConstantMs in all, and at most
// intervalMs between two bytes (0: no interval limit). A total of 0 returns at once with what
// has arrived; a read never waits forever.
struct ReadTimeouts {
    int totalConstantMs = 1000;
    int perByteMs = 2000;
    int intervalMs = 2000;
};

// A write of n bytes may take perByteMs * n + totalConstantMs; then the rest is dropped.
struct WriteTimeouts {
    int totalConstantMs = 2000;
    int perByteMs = 2000;
};

// Negative times in either mean no wait; the backends keep them as 0.
inline ReadTimeouts NonNegative(ReadTimeouts t) {
    return {t.totalConstantMs < 0 ? 0 : t.totalConstantMs, t.perByteMs < 0 ? 0 : t.perByteMs,
            t.intervalMs < 0 ? 0 : t.intervalMs};
}
inline WriteTimeouts NonNegative(WriteTimeouts t) {
    return {t.totalConstantMs < 0 ? 0 : t.totalConstantMs, t.perByteMs < 0 ? 0 : t.perByteMs};
}

// Device paths for "COM1".."COM8" from the profile's "Ports" section; empty where none is set.
inline constexpr int kPortOverrideCount = 8;
using PortOverrides = std::array<std::string, kPortOverrideCount>;

// Device path for a 0-based COM port index: the override for "COM<i+1>" when there is one,
// the platform's device for it otherwise (/dev/ttyS<i> here: lab machines mostly reach the
// instrument through USB adapters, which the override names). A negative index has no device
// and gives an empty path, which fails to open.
std::string DevicePathForPort(int portIndex, const PortOverrides& overrides);

// Name of the group that owns a device (usually "dialout"), for the hint after a permission
// error; empty when it cannot be found out or the platform has no such thing.
std::string DeviceGroupName(const std::string& devicePath);

// Why the last open failed, for the operator's message.
enum class OpenFailure { None, NoDevice, Busy, Permission, NotATty, BadSettings, Other };

// The outcome of a read or a write. HungUp: the line is gone (adapter unplugged, far side
// closed) and stays gone until Close.
enum class IoResult { Ok, TimedOut, HungUp, NotOpen, Failed };

// One serial line with blocking, time-limited I/O. The program talks to the instrument only
// through this, so tests and other platforms pass their own port in. The backend is chosen by
// CMake (SerialPortPosix.cpp on POSIX systems); CreateSerialPort makes one.
class ISerialPort {
  public:
    virtual ~ISerialPort() = default;

    // Opens the device exclusively with the line's settings, modem lines (DTR, RTS) off, lets
    // the instrument settle and discards what arrived meanwhile. false: see LastFailure.
    // An open port is closed first.
    virtual bool OpenDevice(const std::string& devicePath, const LineSettings& line) = 0;
    // Opens COM<portIndex+1> through DevicePathForPort and the port overrides.
    bool Open(int portIndex, const LineSettings& line) {
        return OpenDevice(DevicePathForPort(portIndex, m_overrides), line);
    }
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // True once a read or write found the line gone; Close clears it.
    virtual bool IsHungUp() const = 0;

    // Ok only when all count bytes went out (or arrived) within the time-outs.
    virtual IoResult Write(const std::uint8_t* bytes, int count) = 0;
    virtual IoResult Read(std::uint8_t* buffer, int count) = 0;
    IoResult WriteByte(std::uint8_t byte) { return Write(&byte, 1); }
    // nullopt on time-out, closed port, error or hang-up.
    std::optional<std::uint8_t> ReadByte() {
        std::uint8_t byte = 0;
        return Read(&byte, 1) == IoResult::Ok ? std::optional<std::uint8_t>(byte) : std::nullopt;
    }
    // Bytes received and not yet read; 0 on a closed or hung-up port.
    virtual int BytesWaiting() = 0;
    // Drops everything received and not yet read.
    virtual void DiscardInput() = 0;

    virtual void SetReadTimeouts(const ReadTimeouts& timeouts) = 0;
    virtual void SetWriteTimeouts(const WriteTimeouts& timeouts) = 0;
    // Total of the open's settling waits (600 ms by default); tests shorten it.
    virtual void SetSettleTime(int milliseconds) = 0;
    // Once fd is readable, every wait for the line ends at once as a time-out would: a program
    // that stops on a signal writes to it so the stop is not held up by a read time-out. A
    // backend without such waits (Windows) may ignore it; -1 watches nothing.
    virtual void SetWakeFd(int fd) { static_cast<void>(fd); }

    // Why the last open failed, the system's error code (errno, or GetLastError on Windows)
    // and its text, and the device it was tried on.
    virtual OpenFailure LastFailure() const = 0;
    virtual int LastErrorCode() const = 0;
    virtual std::string LastErrorText() const = 0;
    virtual const std::string& LastDevice() const = 0;

    void SetPortOverrides(const PortOverrides& overrides) { m_overrides = overrides; }
    const PortOverrides& GetPortOverrides() const { return m_overrides; }

  private:
    PortOverrides m_overrides;
};

// A closed port of the platform's backend.
std::unique_ptr<ISerialPort> CreateSerialPort();

// The program's one channel to the instrument; the form and velk-record pass it to run control.
extern ISerialPort& g_serialPort;
