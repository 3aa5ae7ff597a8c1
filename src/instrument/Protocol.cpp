// SPDX-License-Identifier: GPL-3.0-or-later
#include "Protocol.h"

#include "SerialPort.h"

namespace {

std::uint8_t ReadOrMissing(ISerialPort& port) {
    return port.ReadByte().value_or(kMissingByte);
}

} // namespace

bool ConnectHandshake(ISerialPort& port) {
    port.WriteByte(kCmdSync);
    bool connected = port.ReadByte() == kCmdSync;
    // 'C' goes out in any case so the instrument's command state is the same either way.
    port.WriteByte(kCmdConnect);
    if (connected) {
        connected = port.ReadByte() == kCmdConnect;
    }
    return connected;
}

void SendTrigger(ISerialPort& port) {
    port.WriteByte(kCmdSync);
    port.ReadByte();
    port.WriteByte(kCmdTrigger);
    port.ReadByte();
}

RawReading ReadReading(ISerialPort& port) {
    std::uint8_t bytes[kReadingBytes];
    for (auto& byte : bytes) {
        byte = ReadOrMissing(port);
    }
    return DecodeReading(bytes);
}

RawReading DecodeReading(const std::uint8_t bytes[kReadingBytes]) {
    RawReading reading;
    reading.rawTau = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    reading.rawD = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    return reading;
}
