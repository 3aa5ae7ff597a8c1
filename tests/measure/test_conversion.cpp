#include "Conversion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct ConversionCase {
    std::uint16_t rawTau, rawD;
    int head, tauRange, dRange;
    double d, tau, ratio;
};

// Reference values must come out to the last bit, so doubles are compared with ==.
TEST(Conversion, ReferenceValuesAreBitExact) {
    const ConversionCase cases[] = {
        {16384, 12288, 0, 1, 0, 2.28956916, 15.826900501996578, 6.912610799665286},
        {0, 0, 0, 0, 0, 3.6676508057142856, 3.172414709640616, 0.8649718519271027},
    };
    for (const auto& c : cases) {
        const Sample s = ConvertReading(c.rawTau, c.rawD, c.head, c.tauRange, c.dRange, kHeadFactor);
        EXPECT_EQ(s.tau, c.tau) << c.rawTau;
        EXPECT_EQ(s.d, c.d) << c.rawTau;
        EXPECT_EQ(s.ratio, c.ratio) << c.rawTau;
    }
}

TEST(Conversion, RangePower) {
    EXPECT_EQ(RangePower(0), 1.0);
    EXPECT_EQ(RangePower(1), 10.0);
    EXPECT_EQ(RangePower(2), 100.0);
    EXPECT_EQ(RangePower(-1), 0.0);
}

} // namespace
