// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Instrument.h"

#include <cstdint>

class ISerialPort;

struct RawReading {
    std::uint16_t rawTau = 0;
    std::uint16_t rawD = 0;
};

// The exchanges of the instrument's single-byte command protocol (bytes in Instrument.h).
// A byte that does not arrive counts as 255 here, the value the instrument's contract gives a
// failed read: a reading with a lost byte still converts, as it always has.
inline constexpr std::uint8_t kMissingByte = 255;

// true when '#' was answered by '#' and 'C' by 'C'; 'C' is sent even after a wrong first answer.
bool ConnectHandshake(ISerialPort& port);
// '#' then 'c', each answer read and ignored: the instrument then sends one reading.
void SendTrigger(ISerialPort& port);
// Reads the four bytes of a reading: Tau high, Tau low, D high, D low.
RawReading ReadReading(ISerialPort& port);
// Splits four reading bytes into the raw words.
RawReading DecodeReading(const std::uint8_t bytes[kReadingBytes]);
