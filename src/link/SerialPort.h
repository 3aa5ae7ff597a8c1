#pragma once

#include <array>
#include <cstdint>
#include <string>

// Device path for a 0-based COM port index: the profile's override for "COM<i+1>" when there
// is one, /dev/ttyS<i> otherwise. Lab machines mostly reach the instrument through USB adapters.
std::string DevicePathForPort(int portIndex, const std::array<std::string, 8>& overrides);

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
    int ReadBuffer(std::uint8_t* buffer, int count);
    void WriteString(const char* text);
    int ReadUntil(char* buffer, char delimiter, int maxLength);
    int SetReadTimeouts(int totalConstant, int totalMultiplier, int interval);

    int IsOpen() const { return m_isOpen; }
    bool IsHungUp() const { return m_hungUp; }
    OpenFailure LastFailure() const { return m_lastFailure; }
    int LastErrno() const { return m_lastErrno; }
    const std::string& LastDevice() const { return m_lastDevice; }

    // Per-port device overrides (the profile's "Ports" section).
    void SetPortOverrides(const std::array<std::string, 8>& overrides) { m_overrides = overrides; }
    const std::array<std::string, 8>& PortOverrides() const { return m_overrides; }

private:
    int m_hPort = -1;
    int m_isOpen = 0;
    bool m_hungUp = false;
    int m_readConstant = 1000;
    int m_readMultiplier = 2000;
    int m_readInterval = 2000;
    OpenFailure m_lastFailure = OpenFailure::None;
    int m_lastErrno = 0;
    std::string m_lastDevice;
    std::array<std::string, 8> m_overrides;
};

extern CSerialPort g_serialPort;
