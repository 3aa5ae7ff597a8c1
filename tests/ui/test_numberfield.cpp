// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberField.h"

#include "CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

struct ScanCase {
    const char* text;
    std::optional<double> expected;
};

// The whole text is the number; a prefix is never taken ("0,5" once read as 0).
const ScanCase kScanCases[] = {
    {"12.5", 12.5},
    {"  12.5\t", 12.5},
    {"0,5", 0.5},
    {" 0,5 ", 0.5},
    {"1e1", 10.0},
    {"3E-1", 0.3},
    {"-0.1", -0.1},
    {"+.5", 0.5},
    {"5.", 5.0},
    {",5", 0.5},
    {"12.5xyz", std::nullopt},
    {"0,5 min", std::nullopt},
    {"1.000,5", std::nullopt},
    {"1,000.5", std::nullopt},
    {"1,2,3", std::nullopt},
    {"1 5", std::nullopt},
    {"abc", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"-", std::nullopt},
    {".", std::nullopt},
    {",", std::nullopt},
    {"1e", std::nullopt},
    {"2e+x", std::nullopt},
    {"0x10", std::nullopt},
    {"+-1", std::nullopt},
    {"++1", std::nullopt},
    {"inf", std::nullopt},
    {"nan", std::nullopt},
    {"1e999", std::nullopt},
};

void ExpectScanTable() {
    for (const ScanCase& c : kScanCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const std::optional<double> got = ReadNumberField(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

struct FormatCase {
    double value;
    const char* expected;
};

const FormatCase kFormatCases[] =
    {
        {33.3, "33.3"},  {1.0, "1"},         {0.5, "0.5"},   {0.0, "0"},
        {0.1, "0.1"},    {10.0, "10"},       {0.05, "0.05"}, {-2.5, "-2.5"},
        {1e20, "1e+20"}, {0.1 + 0.2, "0.3"}, // 15 digits hide the binary noise of
                                             // 0.30000000000000004
};

void ExpectFormatTable() {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatNumberField(c.value), c.expected);
    }
}

TEST(NumberField, ReadsTheWholeTextWithPointOrComma) {
    ExpectScanTable();
}

TEST(NumberField, WritesFifteenSignificantDigits) {
    ExpectFormatTable();
}

TEST(NumberField, WrittenTextReadsBackTheSameValue) {
    for (double v : {0.1, 33.3, 2.55, 9.99999, 1.0 / 3.0}) {
        const std::optional<double> back = ReadNumberField(FormatNumberField(v));
        ASSERT_TRUE(back.has_value());
        EXPECT_NEAR(*back, v, std::fabs(v) * 1e-14);
    }
}

// A lab PC set to German must still read "12.5" as twelve and a half and write '.'.
class CommaLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!UseCommaLocale()) {
            GTEST_SKIP() << "no locale with a decimal comma could be made";
        }
    }
    void TearDown() override { UseCLocale(); }
};

TEST_F(CommaLocale, ReadsAndWritesAPointRegardless) {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    ExpectScanTable();
    ExpectFormatTable();
}

} // namespace
