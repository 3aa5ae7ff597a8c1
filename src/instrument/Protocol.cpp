#include "Protocol.h"

#include "SerialPort.h"

int ConnectHandshake(CSerialPort& port) {
    port.WriteByte(kCmdSync);
    int connected = port.ReadByte() == kCmdSync ? 1 : 0;
    // 'C' goes out in any case so the instrument's command state is the same either way.
    port.WriteByte(kCmdConnect);
    if (connected) {
        connected = port.ReadByte() == kCmdConnect ? 1 : 0;
    }
    return connected;
}

void SendTrigger(CSerialPort& port) {
    port.WriteByte(kCmdSync);
    port.ReadByte();
    port.WriteByte(kCmdTrigger);
    port.ReadByte();
}

RawReading ReadReading(CSerialPort& port) {
    std::uint8_t bytes[kReadingBytes];
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(port.ReadByte());
    }
    return DecodeReading(bytes);
}

RawReading DecodeReading(const std::uint8_t bytes[kReadingBytes]) {
    RawReading reading;
    reading.rawTau = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    reading.rawD = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    return reading;
}
