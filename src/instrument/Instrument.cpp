// SPDX-License-Identifier: GPL-3.0-or-later
#include "Instrument.h"

#include <string>

namespace {

template <typename Table, typename Name>
std::optional<int> IndexOf(const Table& table, std::string_view name, Name nameOf) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (nameOf(table[i]) == name) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

template <typename Table, typename Name> std::string Joined(const Table& table, Name nameOf) {
    std::string text;
    for (const auto& row : table) {
        if (!text.empty()) {
            text += '|';
        }
        text.append(nameOf(row));
    }
    return text;
}

std::string_view HeadName(const InstrumentHead& head) {
    return head.name;
}
std::string_view RangeName(std::string_view name) {
    return name;
}

} // namespace

std::optional<int> HeadIndex(std::string_view name) {
    return IndexOf(kHeads, name, HeadName);
}

std::optional<int> RangeIndex(std::string_view name) {
    return IndexOf(kRangeNames, name, RangeName);
}

std::string_view HeadChoices() {
    static const std::string choices = Joined(kHeads, HeadName);
    return choices;
}

std::string_view RangeChoices() {
    static const std::string choices = Joined(kRangeNames, RangeName);
    return choices;
}
