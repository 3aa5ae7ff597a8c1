// SPDX-License-Identifier: GPL-3.0-or-later
#include "NumberField.h"

#include "DataFile.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// The C locale's white space, whatever locale the program runs in.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::optional<double> ReadNumberField(const std::string& text) {
    std::string_view s(text);
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // A second sign ("+-1") stays a mistake.
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            return std::nullopt;
        }
    }
    std::string number(s);
    const std::size_t comma = number.find(',');
    if (comma != std::string::npos) {
        // One decimal comma; a comma beside a point ("1.000,5") is a thousands mark and refused.
        if (number.find_first_of(",.", comma + 1) != std::string::npos ||
            number.find('.') != std::string::npos) {
            return std::nullopt;
        }
        number[comma] = '.';
    }
    const std::optional<double> value = ParseNumber(number);
    // "inf" and "nan" are data-file words; in a field they mean a mistake, not a value.
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

std::string FormatNumberField(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}
