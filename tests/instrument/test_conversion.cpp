// SPDX-License-Identifier: GPL-3.0-or-later
#include "Conversion.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

struct ConversionCase {
    const char* name;
    std::uint16_t rawTau, rawD;
    int head, tauRange, dRange;
    double d, tau, ratio;
};

// The reference values must come out to the last bit: a reordered or fused step changes the
// last digit, so doubles are compared with ==.
TEST(Conversion, ReferenceValuesAreBitExact) {
    const ConversionCase cases[] = {
        {"worked example", 0x4000, 0x3000, 0, 1, 0, 2.28956916, 15.826900501996578,
         6.912610799665286},
        {"raw zero", 0, 0, 0, 0, 0, 3.6676508057142856, 3.172414709640616, 0.8649718519271027},
        {"raw full scale: both negative, ratio positive", 65535, 65535, 0, 0, 0, -3.682005822857143,
         -3.186386899030234, 0.8653943128633291},
        {"ME-30, x100 and x10", 0x4000, 0x3000, 1, 2, 1, 22.8956916, 18.261808271534512,
         0.7976089384229177},
        {"ME-S, x1 and x100", 0x4000, 0x3000, 2, 0, 2, 228.95691599999998, 40.175978197375926,
         0.1754739664530419},
        {"bytes 12 34 AB CD, ME-S, x100 both", 0x1234, 0xABCD, 2, 2, 2, -126.47555142857144,
         6905.27319224187, -54.597691919467174},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sample s = ConvertReading(c.rawTau, c.rawD, c.head, c.tauRange, c.dRange);
        EXPECT_EQ(s.d, c.d);
        EXPECT_EQ(s.tau, c.tau);
        EXPECT_EQ(s.ratio, c.ratio);
    }
}

// The offsets end in .5, so the words next to them give small positive values, never zero.
TEST(Conversion, WordsJustBelowTheOffsetsStayAboveZero) {
    const Sample s = ConvertReading(32695, 32703, 0, 0, 0);
    EXPECT_EQ(s.tau, 0.00018659440958357102 * kHeads[0].tauFactor);
    EXPECT_EQ(s.d, 0.0001869142857142857 * 0.3);
    EXPECT_GT(s.ratio, 0.0);
}

// A D range without a selection makes D zero; the ratio follows IEEE division, the run goes on.
TEST(Conversion, NoDRangeGivesZeroDAndInfiniteRatio) {
    const Sample up = ConvertReading(0x4000, 0x3000, 0, 1, -1);
    EXPECT_EQ(up.d, 0.0);
    EXPECT_EQ(up.tau, 15.826900501996578);
    EXPECT_TRUE(std::isinf(up.ratio));
    EXPECT_GT(up.ratio, 0.0);

    const Sample zeroTau = ConvertReading(0x4000, 0x3000, 0, -1, -1);
    EXPECT_TRUE(std::isnan(zeroTau.ratio));
}

// A head index from a damaged profile must not read past the factor table: Tau and the ratio
// become not-a-number, D is unaffected.
TEST(Conversion, HeadOutsideTheTableGivesNotANumber) {
    for (const int head : {-1, 3, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(head);
        const Sample s = ConvertReading(0x4000, 0x3000, head, 1, 0);
        EXPECT_TRUE(std::isnan(s.tau));
        EXPECT_TRUE(std::isnan(s.ratio));
        EXPECT_EQ(s.d, 2.28956916);
    }
}

TEST(RangePower, IntegerPowersAndSaturation) {
    const struct {
        int k;
        double expected;
    } cases[] = {
        {0, 1.0},       {1, 10.0},      {2, 100.0},          {3, 1000.0}, {-1, 0.0},
        {-2, 0.0},      {18, 1e18},     {17, 1e17},          {-18, 0.0},  {-19, 0.0},
        {INT_MIN, 0.0}, {19, HUGE_VAL}, {INT_MAX, HUGE_VAL}, // beyond 64-bit integers: saturates,
                                                             // never wraps
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RangePower(c.k), c.expected) << c.k;
    }
}

} // namespace
