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

const ScanCase kScanCases[] = {
    {"  12.5xyz", 12.5},    {"1e1", 10.0},
    {"12,5", 12.0}, // a comma ends the number: never a decimal separator
    {"abc", std::nullopt},  {"", std::nullopt},
    {"   ", std::nullopt},  {"-0.1", -0.1},
    {"+.5", 0.5},           {"5.", 5.0},
    {"\t\n 7", 7.0},        {"1e", 1.0}, // an 'e' with no digits after it is not part of the number
    {"2e+x", 2.0},          {"3E-1", 0.3},
    {"-", std::nullopt},    {".", std::nullopt},
    {"-.e5", std::nullopt}, {"0x10", 0.0}, // no hexadecimal: the '0' is read, the rest ignored
    {"inf", std::nullopt},  {"nan", std::nullopt},
    {"1e999", HUGE_VAL},    {"1e-999", 0.0},
};

void ExpectScanTable() {
    for (const ScanCase& c : kScanCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const std::optional<double> got = ScanNumberField(c.text);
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

TEST(NumberField, ScansLikeTheLfConversion) {
    ExpectScanTable();
}

TEST(NumberField, WritesFifteenSignificantDigits) {
    ExpectFormatTable();
}

TEST(NumberField, OnlyTheFirst399CharactersCount) {
    // A number that starts past the field's buffer is not seen; one cut at the limit is read
    // up to the limit.
    EXPECT_FALSE(ScanNumberField(std::string(399, ' ') + "5").has_value());
    EXPECT_EQ(ScanNumberField(std::string(397, ' ') + "123"), 12.0);
}

TEST(NumberField, WrittenTextReadsBackTheSameValue) {
    for (double v : {0.1, 33.3, 2.55, 9.99999, 1.0 / 3.0}) {
        const std::optional<double> back = ScanNumberField(FormatNumberField(v));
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
