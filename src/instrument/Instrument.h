// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SerialPort.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// Everything Velk knows about the rheometer, in one table: its measuring heads, its ranges, its
// serial line and its command bytes. The form's lists, velk-record's options, the profile's
// checks and the simulator all read it, so a second head or model is added here alone.

struct InstrumentHead {
    std::string_view name; // as printed on the head and shown in the form's list
    double tauFactor;      // the last factor of Tau's conversion
};

inline constexpr std::array<InstrumentHead, 3> kHeads{{
    {"ME-15", 0.26},
    {"ME-30", 0.03},
    {"ME-S", 6.6},
}};
inline constexpr int kHeadCount = static_cast<int>(kHeads.size());

// Tau and D each have three ranges; range k multiplies the reading by 10^k. The names are the
// multipliers, as the instrument's range switch shows them.
inline constexpr std::array<std::string_view, 3> kRangeNames{"1", "10", "100"};
inline constexpr int kRangeCount = static_cast<int>(kRangeNames.size());

// The instrument's line: 9600 baud, 8 data bits, no parity, 2 stop bits (no flow control).
inline constexpr LineSettings kInstrumentLine{9600, 8, Parity::None, StopBits::Two};

// Ports the form and the profile offer: COM1..COM8, indexes 0..7, each with its override.
inline constexpr int kComPortCount = kPortOverrideCount;

// The single-byte command protocol: '#' is answered by '#', 'C' by 'C' (the two together are
// the handshake), and 'c' by 'c' followed by one reading of kReadingBytes bytes.
inline constexpr std::uint8_t kCmdSync = '#';
inline constexpr std::uint8_t kCmdConnect = 'C';
inline constexpr std::uint8_t kCmdTrigger = 'c';
inline constexpr int kReadingBytes = 4;

inline constexpr bool IsHeadIndex(int index) {
    return index >= 0 && index < kHeadCount;
}
inline constexpr bool IsRangeIndex(int index) {
    return index >= 0 && index < kRangeCount;
}

// The index of a head or range by its name; nullopt for a name the table does not have.
std::optional<int> HeadIndex(std::string_view name);
std::optional<int> RangeIndex(std::string_view name);
// "ME-15|ME-30|ME-S" and "1|10|100", for usage texts and error messages.
std::string_view HeadChoices();
std::string_view RangeChoices();
