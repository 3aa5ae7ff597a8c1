#pragma once

#include <array>
#include <cstdint>
#include <string>

// Device path for a 0-based COM port index: the profile's override for "COM<i+1>" when there
// is one, /dev/ttyS<i> otherwise. Lab machines mostly reach the instrument through USB adapters.
// A negative index has no device and gives an empty path, which fails to open.
std::string DevicePathForPort(int portIndex, const std::array<std::string, 8>& overrides);

// Name of the group that owns a device (usually "dialout"), for the hint after a permission
// error; empty when it cannot be found out.
std::string DeviceGroupName(const std::string& devicePath);

// Why the last Open failed, for the operator's message.
enum class OpenFailure { None, NoDevice, Busy, Permission, NotATty, Other };

// The one serial channel to the instrument: blocking single-byte I/O on a POSIX tty.
class CSerialPort {
  public:
    CSerialPort() = default;
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // 0 = open and ready; 1 = the port failed to open (see LastFailure).
    int Open(int portIndex, std::uint32_t baudRate, std::uint8_t byteSize);
    int OpenDevice(const std::string& devicePath, std::uint32_t baudRate, std::uint8_t byteSize);
    void Close();

    void WriteByte(std::uint8_t byte);
    int ReadByte(); // 0..255; 255 on time-out, closed channel, error or hang-up
    int BytesWaiting();
    int DiscardInput();
    void Delay(int milliseconds);

    void WriteBuffer(const std::uint8_t* bytes, int count);
    int ReadBuffer(std::uint8_t* buffer, int count); // 1 when all count bytes arrived, else 0
    void WriteString(const char* text);
    int ReadUntil(char* buffer, char delimiter, int maxLength);
    // Times in ms. A byte count n may wait multiplier * n + constant in all, and at most interval
    // between two bytes (0: no interval limit). A total of 0 returns at once, never waits forever.
    int SetReadTimeouts(int totalConstant, int totalMultiplier, int interval);
    // The write limit: multiplier * n + constant ms for n bytes, then the rest is dropped.
    int SetWriteTimeouts(int totalConstant, int totalMultiplier);
    // Total of Open's settling waits (100, 100, 100 and 300 ms of the default 600); tests shorten
    // it.
    void SetSettleTime(int milliseconds) { m_settleMs = milliseconds < 0 ? 0 : milliseconds; }

    int IsOpen() const { return m_isOpen; }
    bool IsHungUp() const { return m_hungUp; }
    OpenFailure LastFailure() const { return m_lastFailure; }
    int LastErrno() const { return m_lastErrno; }
    const std::string& LastDevice() const { return m_lastDevice; }

    // Once fd is readable, every wait for the line ends at once as a time-out would: a program
    // that stops on a signal writes to it so the stop is not held up by a read time-out.
    void SetWakeFd(int fd) { m_wakeFd = fd; }

    // Per-port device overrides (the profile's "Ports" section).
    void SetPortOverrides(const std::array<std::string, 8>& overrides) { m_overrides = overrides; }
    const std::array<std::string, 8>& PortOverrides() const { return m_overrides; }

  private:
    int Fail(OpenFailure failure, int error);
    // Waits up to timeoutMs for the line; false on time-out, and marks a hang-up when seen.
    bool WaitFor(short events, int timeoutMs);
    void MarkHungUp();

    int m_hPort = -1;
    int m_isOpen = 0;
    bool m_hungUp = false;
    int m_readConstant = 1000;
    int m_readMultiplier = 2000;
    int m_readInterval = 2000;
    int m_writeConstant = 2000;
    int m_writeMultiplier = 2000;
    int m_settleMs = 600;
    int m_wakeFd = -1;
    OpenFailure m_lastFailure = OpenFailure::None;
    int m_lastErrno = 0;
    std::string m_lastDevice;
    std::array<std::string, 8> m_overrides;
};

extern CSerialPort g_serialPort;
