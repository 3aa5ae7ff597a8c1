// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Instrument.h"

#include <cstdint>

// 10 to the power k in integer arithmetic, then converted: 0, 1, 2 give 1, 10, 100; k < 0 gives 0.
double RangePower(int k);

// The instrument's counts: the zero offset and counts per unit of each word, the common scale,
// and D's final factor (Tau's is the head's).
inline constexpr double kTauOffset = 32695.5;
inline constexpr double kTauCounts = 8765.0;
inline constexpr double kDOffset = 32703.5;
inline constexpr double kDCounts = 8750.0;
inline constexpr double kCountScale = 3.271;
inline constexpr double kDFactor = 0.3;

struct Sample {
    double d = 0.0;
    double tau = 0.0;
    double ratio = 0.0;
};

// Converts the raw words with the head (kHeads) and range indexes; the order of operations is
// fixed so that results are bit-for-bit those of the instrument's reference values.
Sample ConvertReading(std::uint16_t rawTau, std::uint16_t rawD, int head, int tauRange, int dRange);

// Out-of-range marks of one reading, one bit per word: a word at either end of its 16-bit scale
// was cut off by the selected range, so its value is only a bound.
inline constexpr std::uint8_t kTauOutOfRange = 1;
inline constexpr std::uint8_t kDOutOfRange = 2;
std::uint8_t OutOfRangeFlags(std::uint16_t rawTau, std::uint16_t rawD);

// One count of the D word at a D range index: the smallest step of D the instrument can show.
double DCountStep(int dRange);
