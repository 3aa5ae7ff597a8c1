// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SerialPort.h"

// What both backends of ISerialPort do alike: the open's bookkeeping and its settling waits, the
// answer to a transfer that cannot start, the time-outs, the hang-up flag and the last failure.
// A backend supplies the platform's calls below.
class CSerialPortBase : public ISerialPort {
  public:
    bool OpenDevice(const std::string& devicePath, const LineSettings& line) final;
    void Close() final;
    bool IsHungUp() const final { return m_hungUp; }

    IoResult Write(const std::uint8_t* bytes, int count) final;
    IoResult Read(std::uint8_t* buffer, int count) final;
    int BytesWaiting() final;
    void DiscardInput() final;

    void SetReadTimeouts(const ReadTimeouts& timeouts) final;
    void SetWriteTimeouts(const WriteTimeouts& timeouts) final;
    void SetSettleTime(int milliseconds) final;

    OpenFailure LastFailure() const final { return m_lastFailure; }
    int LastErrorCode() const final { return m_lastError; }
    const std::string& LastDevice() const final { return m_lastDevice; }

  protected:
    // The platform's error codes for a line it cannot set and for a missing device.
    CSerialPortBase(int badSettingsError, int noDeviceError)
        : m_badSettingsError(badSettingsError), m_noDeviceError(noDeviceError) {}

    // Whether the platform can set this line at all; checked before anything is opened.
    virtual bool SupportsLine(const LineSettings& line) const = 0;
    // Opens the device exclusively, sets the line and checks it, hands the time-outs to the
    // driver where it keeps them, and turns the modem lines off. false after Fail.
    virtual bool OpenLine(const std::string& devicePath, const LineSettings& line) = 0;
    // Gives the line up without waiting for unsent output; IsOpen is false afterwards.
    virtual void CloseLine() = 0;
    // Drops both queues, and later what came in during the last settling wait.
    virtual void PurgeLine() = 0;
    virtual void DrainLine() = 0;
    // One transfer of count > 0 bytes on an open line that has not hung up.
    virtual IoResult ReadLine(std::uint8_t* buffer, int count) = 0;
    virtual IoResult WriteLine(const std::uint8_t* bytes, int count) = 0;
    // Bytes the driver holds for reading, on an open line that has not hung up.
    virtual int LineBytesWaiting() = 0;
    // The time-outs changed; a driver that keeps its own copy is told here.
    virtual void TimeoutsChanged() {}

    bool Fail(OpenFailure failure, int error);
    // The device the open reached, where it is not the path asked for (a simulated line).
    void NameDevice(const std::string& name) { m_lastDevice = name; }
    // A transfer's result: Ok when complete, else HungUp once the line is gone, else TimedOut.
    IoResult Outcome(bool complete) const;

    bool m_hungUp = false;
    ReadTimeouts m_read;
    WriteTimeouts m_write;

  private:
    int m_badSettingsError;
    int m_noDeviceError;
    int m_settleMs = 600;
    OpenFailure m_lastFailure = OpenFailure::None;
    int m_lastError = 0;
    std::string m_lastDevice;
};

// The platform's halves of DevicePathForPort: the device a [Ports] override names, and the
// device of COM<portIndex+1> without one.
std::string OverrideDevicePath(const std::string& name);
std::string DefaultDevicePath(int portIndex);
