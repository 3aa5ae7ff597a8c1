// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows backend of ISerialPort: a COM port through the Win32 communications API, whose
// COMMTIMEOUTS have the same meaning as the interface's time-outs.
#include "SerialPortBase.h"

#include "Clock.h"

#include <algorithm>
#include <windows.h>

namespace {

constexpr DWORD kPurgeAll = PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR;

std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

OpenFailure FailureFor(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return OpenFailure::NoDevice;
    // Windows refuses a port another program holds with "access denied": COM ports have no
    // per-user permissions to speak of.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return OpenFailure::Busy;
    default:
        return OpenFailure::Other;
    }
}

BYTE ParityCode(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return ODDPARITY;
    case Parity::Even:
        return EVENPARITY;
    case Parity::None:
        break;
    }
    return NOPARITY;
}

DWORD Clamp0(long long value) {
    return static_cast<DWORD>(std::clamp<long long>(value, 0, MAXDWORD - 1));
}

class CWinSerialPort final : public CSerialPortBase {
  public:
    CWinSerialPort() : CSerialPortBase(ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND) {}
    ~CWinSerialPort() override { Close(); }
    CWinSerialPort(const CWinSerialPort&) = delete;
    CWinSerialPort& operator=(const CWinSerialPort&) = delete;

    bool IsOpen() const override { return m_hPort != INVALID_HANDLE_VALUE; }
    std::string LastErrorText() const override;

  private:
    bool SupportsLine(const LineSettings& line) const override;
    bool OpenLine(const std::string& devicePath, const LineSettings& line) override;
    void CloseLine() override;
    void PurgeLine() override { ::PurgeComm(m_hPort, kPurgeAll); }
    void DrainLine() override { DiscardInput(); }
    IoResult ReadLine(std::uint8_t* buffer, int count) override;
    IoResult WriteLine(const std::uint8_t* bytes, int count) override;
    int LineBytesWaiting() override;
    void TimeoutsChanged() override;

    bool Fail(OpenFailure failure, DWORD error) {
        return CSerialPortBase::Fail(failure, static_cast<int>(error));
    }
    // Hands the time-outs to the driver; false when it refuses them.
    bool ApplyTimeouts();
    // The driver's queue counts; false (and the line marked gone) when they cannot be read.
    bool LineStatus(COMSTAT& status);
    // One ReadFile or WriteFile (io) of count bytes within the time-outs, and its outcome.
    template <typename Io> IoResult Transfer(int count, Io io);

    HANDLE m_hPort = INVALID_HANDLE_VALUE;
};

CWinSerialPort g_port;

} // namespace

ISerialPort& g_serialPort = g_port;

std::unique_ptr<ISerialPort> CreateSerialPort() {
    return std::make_unique<CWinSerialPort>();
}

std::string OverrideDevicePath(const std::string& name) {
    // A bare name such as COM12 only opens through the device namespace: CreateFile knows
    // COM1..COM9 by themselves and nothing above.
    if (name.find_first_of("\\/") == std::string::npos) {
        return "\\\\.\\" + name;
    }
    return name;
}

std::string DefaultDevicePath(int portIndex) {
    return "\\\\.\\COM" + std::to_string(portIndex + 1);
}

std::string DeviceGroupName(const std::string&) {
    return {};
}

std::string CWinSerialPort::LastErrorText() const {
    char* text = nullptr;
    const DWORD size = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(LastErrorCode()), 0, reinterpret_cast<char*>(&text), 0,
        nullptr);
    std::string message = size > 0 && text != nullptr ? std::string(text, size) : std::string();
    ::LocalFree(text);
    // The system's texts end in ".\r\n"; the operator's message adds its own full stop.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "Error " + std::to_string(static_cast<DWORD>(LastErrorCode()))
                           : message;
}

bool CWinSerialPort::SupportsLine(const LineSettings& line) const {
    return line.baudRate != 0 && line.dataBits >= 5 && line.dataBits <= 8;
}

bool CWinSerialPort::OpenLine(const std::string& devicePath, const LineSettings& line) {
    // No sharing: the port is ours alone until Close.
    const HANDLE handle = ::CreateFileW(Widen(devicePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return Fail(FailureFor(error), error);
    }
    const auto giveUp = [&](OpenFailure failure, DWORD error) {
        ::CloseHandle(handle);
        return Fail(failure, error);
    };
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (::GetFileType(handle) != FILE_TYPE_CHAR || !::GetCommState(handle, &dcb)) {
        return giveUp(OpenFailure::NotATty, ERROR_INVALID_FUNCTION);
    }
    // Binary line without any handshake: a hardware or XON/XOFF handshake could hold the line
    // or swallow the 0x11 and 0x13 bytes of a reading.
    dcb.BaudRate = line.baudRate;
    dcb.ByteSize = line.dataBits;
    dcb.Parity = ParityCode(line.parity);
    dcb.StopBits = line.stopBits == StopBits::Two ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != Parity::None;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // Otherwise one framing error stops all transfers until ClearCommError.
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(handle, &dcb)) {
        const DWORD error = ::GetLastError();
        return giveUp(OpenFailure::BadSettings, error);
    }
    // A driver may round a speed or ignore a framing it lacks; only reading back shows it.
    DCB actual{};
    actual.DCBlength = sizeof(actual);
    if (!::GetCommState(handle, &actual)) {
        const DWORD error = ::GetLastError();
        return giveUp(FailureFor(error), error);
    }
    if (actual.BaudRate != dcb.BaudRate || actual.ByteSize != dcb.ByteSize ||
        actual.Parity != dcb.Parity || actual.StopBits != dcb.StopBits || actual.fOutX ||
        actual.fInX || actual.fOutxCtsFlow || actual.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        return giveUp(OpenFailure::BadSettings, ERROR_INVALID_PARAMETER);
    }
    m_hPort = handle;
    if (!ApplyTimeouts()) {
        const DWORD error = ::GetLastError();
        Close();
        return Fail(OpenFailure::Other, error);
    }
    // DTR and RTS off; drivers without modem lines refuse, which is fine.
    ::EscapeCommFunction(handle, CLRDTR);
    ::EscapeCommFunction(handle, CLRRTS);
    return true;
}

void CWinSerialPort::CloseLine() {
    // Unsent output could hold CloseHandle until the driver gives it up.
    ::PurgeComm(m_hPort, PURGE_TXABORT | PURGE_TXCLEAR);
    ::CloseHandle(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
}

bool CWinSerialPort::ApplyTimeouts() {
    COMMTIMEOUTS t{};
    if (m_read.perByteMs == 0 && m_read.totalConstantMs == 0) {
        // All zero means "wait forever" to Windows; this combination means "what is there".
        t.ReadIntervalTimeout = MAXDWORD;
    } else {
        t.ReadIntervalTimeout = Clamp0(m_read.intervalMs);
        t.ReadTotalTimeoutMultiplier = Clamp0(m_read.perByteMs);
        t.ReadTotalTimeoutConstant = Clamp0(m_read.totalConstantMs);
    }
    t.WriteTotalTimeoutMultiplier = Clamp0(m_write.perByteMs);
    // Here too zero would mean no limit; a write must give up.
    t.WriteTotalTimeoutConstant = std::max<DWORD>(Clamp0(m_write.totalConstantMs), 1);
    return ::SetCommTimeouts(m_hPort, &t) != FALSE;
}

bool CWinSerialPort::LineStatus(COMSTAT& status) {
    DWORD errors = 0;
    if (!::ClearCommError(m_hPort, &errors, &status)) {
        m_hungUp = true;
        return false;
    }
    return true;
}

template <typename Io> IoResult CWinSerialPort::Transfer(int count, Io io) {
    DWORD done = 0;
    // A synchronous transfer has no "try again": a failure means the port is gone.
    if (!io(static_cast<DWORD>(count), &done)) {
        m_hungUp = true;
        return IoResult::HungUp;
    }
    const bool complete = static_cast<int>(done) == count;
    if (!complete) {
        // Short: a time-out, unless the port's state cannot be read any more.
        COMSTAT status{};
        LineStatus(status);
    }
    return Outcome(complete);
}

IoResult CWinSerialPort::ReadLine(std::uint8_t* buffer, int count) {
    return Transfer(count, [&](DWORD size, DWORD* done) {
        return ::ReadFile(m_hPort, buffer, size, done, nullptr) != FALSE;
    });
}

IoResult CWinSerialPort::WriteLine(const std::uint8_t* bytes, int count) {
    return Transfer(count, [&](DWORD size, DWORD* done) {
        return ::WriteFile(m_hPort, bytes, size, done, nullptr) != FALSE;
    });
}

int CWinSerialPort::LineBytesWaiting() {
    COMSTAT status{};
    if (!LineStatus(status)) {
        return 0;
    }
    return static_cast<int>(std::min<DWORD>(status.cbInQue, 0x7fffffff));
}

void CWinSerialPort::TimeoutsChanged() {
    if (IsOpen()) {
        ApplyTimeouts();
    }
}
