#pragma once

#include "Instrument.h"

#include <cstdint>

class CSerialPort;

// The exchanges of the instrument's single-byte command protocol (bytes in Instrument.h).

struct RawReading {
    std::uint16_t rawTau = 0;
    std::uint16_t rawD = 0;
};

// 1 when '#' was answered by '#' and 'C' by 'C'; 'C' is sent even after a wrong first answer.
int ConnectHandshake(CSerialPort& port);
// '#' then 'c', each answer read and ignored: the instrument then sends one reading.
void SendTrigger(CSerialPort& port);
// Reads the four bytes of a reading: Tau high, Tau low, D high, D low.
RawReading ReadReading(CSerialPort& port);
// Splits four reading bytes into the raw words.
RawReading DecodeReading(const std::uint8_t bytes[kReadingBytes]);
