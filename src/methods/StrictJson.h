// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// A reader for JSON that people or other programs wrote: each accessor checks the value's type
// and range and throws the first fault with its JSON pointer ("/results/2/low"), so an error
// names the field to fix. Methods and run documents are read with it.
namespace strictjson {

using nlohmann::json;

// The first fault found, thrown to the top of the reader.
struct Fault {
    std::string path, message;
};

inline std::string PointerKey(std::string_view key) {
    std::string out;
    for (const char c : key) {
        out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return out;
}

// Built by appending: GCC 12 at -O3 took '"' + std::string(...) for an overlapping copy
// (-Wrestrict), a false alarm in a Release build.
inline std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

inline std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// A JSON value and where it sits in the document.
class Node {
  public:
    Node(const json& value, std::string path) : m_value(value), m_path(std::move(path)) {}

    const json& Value() const { return m_value; }
    const std::string& Path() const { return m_path; }
    [[noreturn]] void Fail(const std::string& message) const { throw Fault{m_path, message}; }

    // An object with only these keys.
    void ExpectObject(std::initializer_list<std::string_view> keys) const {
        if (!m_value.is_object()) {
            Fail("must be an object");
        }
        for (const auto& [key, value] : m_value.items()) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                throw Fault{m_path + "/" + PointerKey(key), "unknown key " + Quoted(key)};
            }
        }
    }
    bool Has(const char* key) const { return m_value.contains(key); }
    // A key that is missing or null, as optional values are written.
    bool HasValue(const char* key) const { return Has(key) && !m_value.at(key).is_null(); }
    Node At(const char* key) const {
        if (!Has(key)) {
            Fail(std::string("needs the key ") + Quoted(key));
        }
        return Node(m_value.at(key), m_path + "/" + PointerKey(key));
    }
    Node At(std::size_t index) const {
        return Node(m_value.at(index), m_path + "/" + std::to_string(index));
    }

    std::string String() const {
        if (!m_value.is_string()) {
            Fail("must be a text in double quotes");
        }
        return m_value.get<std::string>();
    }
    std::string Name() const {
        std::string text = String();
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
            Fail("must not be empty");
        }
        return text;
    }
    double Number() const {
        if (!m_value.is_number()) {
            Fail("must be a number");
        }
        const double value = m_value.get<double>();
        if (!std::isfinite(value)) {
            Fail("must be a finite number");
        }
        return value;
    }
    double Number(ValueRange range) const {
        const double value = Number();
        if (!range.Contains(value)) {
            Fail("must lie between " + NumberText(range.low) + " and " + NumberText(range.high));
        }
        return value;
    }
    double Positive() const {
        const double value = Number();
        if (value <= 0.0) {
            Fail("must be above 0");
        }
        return value;
    }
    long long Integer(long long minimum) const {
        // 2.0 is an integer to JSON as well; 2.5 is not.
        if (!m_value.is_number_integer() &&
            !(m_value.is_number_float() && std::isfinite(m_value.get<double>()) &&
              std::floor(m_value.get<double>()) == m_value.get<double>())) {
            Fail("must be a whole number");
        }
        const double asDouble = m_value.get<double>();
        if (asDouble < static_cast<double>(minimum) || asDouble > 9.0e15) {
            Fail("must be a whole number of at least " + std::to_string(minimum));
        }
        return static_cast<long long>(asDouble);
    }
    bool Bool() const {
        if (!m_value.is_boolean()) {
            Fail("must be true or false");
        }
        return m_value.get<bool>();
    }
    std::size_t ArraySize() const {
        if (!m_value.is_array()) {
            Fail("must be a list in [ ]");
        }
        return m_value.size();
    }

  private:
    const json& m_value;
    std::string m_path;
};

// Parses text and reads it with read(Node) -> T; nullopt with the first fault's pointer and text
// in error (any type with path and message members).
template <typename T, typename Error, typename Read>
std::optional<T> ReadDocument(const std::string& text, Error& error, Read read) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        error = {"", "not JSON: " + std::string(e.what())};
        return std::nullopt;
    }
    try {
        return read(Node(document, ""));
    } catch (const Fault& fault) {
        error = {fault.path, fault.message};
    } catch (const json::exception& e) {
        error = {"", e.what()};
    }
    return std::nullopt;
}

} // namespace strictjson
