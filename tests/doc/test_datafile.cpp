// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataFile.h"

#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Checks how doubles and points become text and how such text is read back. Tables fix the exact
// characters and the accepted or refused lines, and a long random run compares the number writer
// with snprintf. The numeric locale is state shared by the whole process: the random run selects
// "C" before it uses snprintf as its reference, while the last fixture switches to a comma locale
// and must put the "C" one back for whatever runs next.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The return value of FormatNumber serves as the string's length, so no terminating null is relied
// on. The buffer must hold the longest text that FormatNumber can produce.
std::string Format(double v) {
    char buffer[kNumberTextMax];
    return std::string(buffer, FormatNumber(v, buffer));
}

TEST(FormatNumber, WritesTheFilesNumberForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2500000, "2.5e+006"},
        {0.5, "0.5"},
        {0.0001, "0.0001"},
        {0.00002, "2e-005"},
        {1234567, "1.23457e+006"},
        {0.000012, "1.2e-005"},
        {1e100, "1e+100"},
        {1.5e-300, "1.5e-300"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-1.5, "-1.5"},
        {100000, "100000"},
        {999999.5, "1e+006"}, // rounding carries into the exponent form
        {0.000123456789, "0.000123457"},
        {15.826900501996578, "15.8269"},
        {-2.5e-7, "-2.5e-007"},
        {DBL_MAX, "1.79769e+308"},
        {-DBL_MIN, "-2.22507e-308"},
        {4.9406564584124654e-324, "4.94066e-324"}, // smallest subnormal
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "nan"},
        {-kNaN, "nan"},
    };
    // Comparing text tells "0" from "-0", which compare equal as doubles, and lets NaN be checked,
    // which equals nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.value), c.text) << c.value;
    }
}

// This C library's "%g" rounds correctly as well; only its exponent is one digit short.
// Built from pieces rather than with insert(): GCC 12 warns falsely (-Wrestrict) about the
// inlined insert in an optimised build.
std::string WidenExponent(const std::string& text) {
    const auto e = text.find('e');
    // Four characters from the 'e' on mean a sign and two digits, as in "2e-05". "1e+100" has five
    // and stays as it is, as does text without an 'e'.
    if (e == std::string::npos || text.size() - e != 4) {
        return text;
    }
    // "2e-05" is cut after the sign into "2e-" and "05", giving "2e-005".
    return text.substr(0, e + 2) + '0' + text.substr(e + 2);
}

TEST(FormatNumber, MatchesPrintfForArbitraryDoubles) {
    // snprintf follows the locale's decimal point; with a comma the expected texts would be wrong.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    // The range goes past both ends of a double on purpose: 10^-330 underflows to zero and 10^310
    // overflows to infinity, so signed zeros and infinities are compared too.
    std::uniform_int_distribution<int> exponent(-330, 310);
    for (int i = 0; i < 200000; ++i) {
        // Half arbitrary bit patterns (every exponent, subnormals), half values near a power of
        // ten where rounding to six digits changes the form.
        double v = 0.0;
        if (i % 2 == 0) {
            const std::uint64_t bits = random();
            std::memcpy(&v, &bits, sizeof v);
            // Bit patterns can be NaNs with the sign set, which printf may write as "-nan" where
            // FormatNumber gives "nan".
            if (!std::isfinite(v)) {
                continue;
            }
        } else {
            v = mantissa(random) * std::pow(10.0, exponent(random));
        }
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", v);
        ASSERT_EQ(Format(v), WidenExponent(expected)) << i;
    }
}

TEST(FormatPoints, WritesOneCrLfLinePerPointAndNothingElse) {
    const double d[] = {2500000, 0.0001, -3};
    const double tau[] = {0.5, 0.00002, 1e-300};
    std::string out;
    // The arrays hold points, so only the count of 0 keeps the output empty.
    FormatPoints(d, tau, 0, out);
    EXPECT_EQ(out, "");
    FormatPoints(d, tau, 3, out);
    EXPECT_EQ(out, "2.5e+006,0.5\r\n0.0001,2e-005\r\n-3,1e-300\r\n");
}

TEST(ParsePointLine, TakesWhatACLibraryWritesAndNothingElse) {
    const struct {
        const char* line;
        bool ok;
        double d, tau;
    } cases[] = {
        {"2.5e+006,0.5", true, 2500000, 0.5},
        {"2.5e+06,2e-05", true, 2500000, 2e-5},
        {"1.000000,-2.500000", true, 1, -2.5},
        {"1E+100,.5", true, 1e100, 0.5},
        {"-0,0.1234567890123456789", true, -0.0, 0.1234567890123456789},
        {"inf,-inf", true, kInf, -kInf},
        {"", false, 0, 0},
        {"1", false, 0, 0},
        {"1,", false, 0, 0},
        {",1", false, 0, 0},
        {"1;2", false, 0, 0},
        {"1,2,3", false, 0, 0},
        {"1, 2", false, 0, 0},
        {" 1,2", false, 0, 0},
        {"1,2 ", false, 0, 0},
        {"+1,2", false, 0, 0},
        {"1,2x", false, 0, 0},
        {"1,0x10", false, 0, 0},
        {"1e400,1", false, 0, 0},
        {"D,tau", false, 0, 0},
    };
    // For refused lines only the return value is checked; the zeros in their rows are fillers.
    for (const auto& c : cases) {
        double d = 0.0;
        double tau = 0.0;
        EXPECT_EQ(ParsePointLine(c.line, d, tau), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(d, c.d) << c.line;
            // -0.0 == 0.0 holds, so the comparison above would miss a lost sign in "-0".
            EXPECT_EQ(std::signbit(d), std::signbit(c.d)) << c.line;
            EXPECT_EQ(tau, c.tau) << c.line;
        }
    }
    double d = 0.0;
    double tau = 0.0;
    // NaN is unequal to itself, so it can't go through the table's EXPECT_EQ.
    ASSERT_TRUE(ParsePointLine("nan,1", d, tau));
    EXPECT_TRUE(std::isnan(d));
}

// velk-record and velk-sim read their options with the same parser: a table of what it takes.
TEST(ParseNumber, WholeTextOnlyAsTheCLibraryPrintsIt) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"0.5", 0.5},           {"-2e-005", -2e-5},      {"10", 10.0},
        {"1E+100", 1e100},      {"", std::nullopt},      {"+1", std::nullopt},
        {" 1", std::nullopt},   {"1 ", std::nullopt},    {"0,5", std::nullopt},
        {"0x10", std::nullopt}, {"1e400", std::nullopt}, {"ten", std::nullopt},
    };
    for (const auto& c : cases) {
        // An empty optional equals only nullopt, so a refused text can't pass as a parsed 0.
        EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

// The Qt application takes the locale from the environment; many lab machines have a comma as its
// decimal point, which must change neither the bytes written nor the reading.
class CommaLocale : public ::testing::Test {
  protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still
    // follows.
    void SetUp() override {
        if (!UseCommaLocale()) {
            GTEST_SKIP() << "no comma locale could be generated on this machine";
        }
        // Proves that printf really writes a comma now; otherwise the test could pass without
        // testing anything.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%g", 0.5);
        ASSERT_STREQ(probe, "0,5") << "the locale does not use a comma";
    }
    void TearDown() override { UseCLocale(); }
};

// The comma also separates the two fields, so a locale-dependent writer would turn 0.5 into "0,5"
// and add a field, and such a reader would stop at the point in "-1.25".
TEST_F(CommaLocale, ChangesNoByteWrittenAndNoNumberRead) {
    const double d[] = {2500000, 0.0001, -1.25};
    const double tau[] = {0.5, 2e-5, 1234.5};
    std::string out;
    FormatPoints(d, tau, 3, out);
    EXPECT_EQ(out, "2.5e+006,0.5\r\n0.0001,2e-005\r\n-1.25,1234.5\r\n");
    double dv = 0.0;
    double tv = 0.0;
    ASSERT_TRUE(ParsePointLine("-1.25,1234.5", dv, tv));
    EXPECT_EQ(dv, -1.25);
    EXPECT_EQ(tv, 1234.5);
}

} // namespace
