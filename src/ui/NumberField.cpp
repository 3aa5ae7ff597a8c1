#include "NumberField.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

constexpr std::size_t kScanLimit = 399;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The C locale's white space, whatever locale the program runs in.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the decimal number at the start of s, 0 when there is none. Hexadecimal, "inf" and
// "nan" are left out on purpose: an operator typing them means a mistake, not a value.
std::size_t DecimalPrefixLength(const std::string& s, std::size_t pos) {
    std::size_t i = pos;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0;
    }
    // An 'e' without digits after it belongs to the rest of the text, not to the number.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        if (j < s.size() && IsDigit(s[j])) {
            while (j < s.size() && IsDigit(s[j])) {
                ++j;
            }
            i = j;
        }
    }
    return i - pos;
}

} // namespace

std::optional<double> ScanNumberField(const std::string& text) {
    const std::string s = text.substr(0, kScanLimit);
    std::size_t pos = 0;
    while (pos < s.size() && IsSpace(s[pos])) {
        ++pos;
    }
    const std::size_t length = DecimalPrefixLength(s, pos);
    if (length == 0) {
        return std::nullopt;
    }
    // The prefix is already known to be a plain decimal number, so strtod in the C locale reads
    // exactly it, with infinity for too large and zero for too small as "%lf" does.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string number = s.substr(pos, length);
    return strtod_l(number.c_str(), nullptr, cLocale);
}

std::string FormatNumberField(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}
