// SPDX-License-Identifier: GPL-3.0-or-later
#include "Conversion.h"

#include <cmath>
#include <cstdlib>

double RangePower(int k) {
    long long base = 10;
    long long z = 1;
    // |k| beyond 18 would overflow; any such index is damaged input and gives 0 or a huge value
    // alike.
    unsigned n = static_cast<unsigned>(std::abs(static_cast<long long>(k)));
    if (n > 18) {
        return k < 0 ? 0.0 : HUGE_VAL;
    }
    for (;;) {
        if (n & 1u) {
            z *= base;
        }
        n >>= 1;
        if (n == 0) {
            break;
        }
        base *= base;
    }
    return k >= 0 ? static_cast<double>(z) : static_cast<double>(1 / z);
}

Sample ConvertReading(std::uint16_t rawTau, std::uint16_t rawD, int head, int tauRange,
                      int dRange) {
    // One operation per statement: each intermediate is rounded to double exactly as the
    // reference values were computed.
    double scaledTau = (kTauOffset - static_cast<double>(rawTau)) / kTauCounts;
    scaledTau = scaledTau * kCountScale;
    double scaledD = (kDOffset - static_cast<double>(rawD)) / kDCounts;
    scaledD = scaledD * kCountScale;

    Sample s;
    s.d = RangePower(dRange) * scaledD;
    s.d = s.d * kDFactor;
    // A head outside the known ones has no factor: its Tau is not a number, which the plot
    // skips, rather than a value read from past the table.
    const double factor = IsHeadIndex(head) ? kHeads[head].tauFactor : std::nan("");
    s.tau = RangePower(tauRange) * scaledTau;
    s.tau = s.tau * factor;
    s.ratio = s.tau / s.d;
    return s;
}

double DCountStep(int dRange) {
    // Through the conversion itself, so the step follows any change of its constants.
    const auto raw = static_cast<std::uint16_t>(kDOffset);
    const double d0 = ConvertReading(0, raw, 0, 0, dRange).d;
    const double d1 = ConvertReading(0, static_cast<std::uint16_t>(raw + 1), 0, 0, dRange).d;
    return std::fabs(d1 - d0);
}

std::uint8_t OutOfRangeFlags(std::uint16_t rawTau, std::uint16_t rawD) {
    const auto clipped = [](std::uint16_t word) { return word == 0 || word == 0xffff; };
    return static_cast<std::uint8_t>((clipped(rawTau) ? kTauOutOfRange : 0) |
                                     (clipped(rawD) ? kDOutOfRange : 0));
}
