// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialPortBase.h"

#include "Clock.h"

#include <algorithm>
#include <vector>

std::string DevicePathForPort(int portIndex, const PortOverrides& overrides) {
    if (portIndex < 0) {
        return {};
    }
    if (portIndex < static_cast<int>(overrides.size()) && !overrides[portIndex].empty()) {
        return OverrideDevicePath(overrides[portIndex]);
    }
    return DefaultDevicePath(portIndex);
}

bool CSerialPortBase::Fail(OpenFailure failure, int error) {
    m_lastFailure = failure;
    m_lastError = error;
    return false;
}

bool CSerialPortBase::OpenDevice(const std::string& devicePath, const LineSettings& line) {
    // A second Open without Close would otherwise leak the handle and keep the port held.
    Close();
    m_lastDevice = devicePath;
    m_lastFailure = OpenFailure::None;
    m_lastError = 0;

    if (!SupportsLine(line)) {
        return Fail(OpenFailure::BadSettings, m_badSettingsError);
    }
    if (devicePath.empty()) {
        return Fail(OpenFailure::NoDevice, m_noDeviceError);
    }
    if (!OpenLine(devicePath, line)) {
        return false;
    }
    // Nothing is sent while the instrument settles; then both queues are purged, and what
    // arrived during the last wait is drained.
    const int step = m_settleMs / 6;
    DelayMs(step);
    DelayMs(step);
    DelayMs(step);
    PurgeLine();
    DelayMs(m_settleMs - 3 * step);
    DrainLine();
    return true;
}

void CSerialPortBase::Close() {
    if (IsOpen()) {
        CloseLine();
    }
    m_hungUp = false;
}

IoResult CSerialPortBase::Outcome(bool complete) const {
    if (complete) {
        return IoResult::Ok;
    }
    return m_hungUp ? IoResult::HungUp : IoResult::TimedOut;
}

IoResult CSerialPortBase::Read(std::uint8_t* buffer, int count) {
    if (!IsOpen()) {
        return IoResult::NotOpen;
    }
    if (m_hungUp) {
        return IoResult::HungUp;
    }
    return count <= 0 ? IoResult::Ok : ReadLine(buffer, count);
}

IoResult CSerialPortBase::Write(const std::uint8_t* bytes, int count) {
    if (!IsOpen()) {
        return IoResult::NotOpen;
    }
    if (m_hungUp) {
        return IoResult::HungUp;
    }
    return count <= 0 ? IoResult::Ok : WriteLine(bytes, count);
}

int CSerialPortBase::BytesWaiting() {
    if (!IsOpen() || m_hungUp) {
        return 0;
    }
    return LineBytesWaiting();
}

void CSerialPortBase::DiscardInput() {
    // Read away rather than purge: what was counted goes, what arrives next stays, and a
    // hang-up is noticed here too.
    const int waiting = BytesWaiting();
    if (waiting > 0) {
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(waiting));
        Read(scratch.data(), waiting);
    }
}

void CSerialPortBase::SetReadTimeouts(const ReadTimeouts& timeouts) {
    m_read = NonNegative(timeouts);
    TimeoutsChanged();
}

void CSerialPortBase::SetWriteTimeouts(const WriteTimeouts& timeouts) {
    m_write = NonNegative(timeouts);
    TimeoutsChanged();
}

void CSerialPortBase::SetSettleTime(int milliseconds) {
    m_settleMs = std::max(milliseconds, 0);
}
