// SPDX-License-Identifier: GPL-3.0-or-later
#include "Thermometer.h"

#include "DataFile.h"

#include <cctype>
#include <cmath>
#include <regex>

namespace {

// A decimal number as thermometers write it; no exponents, no "nan" or "inf".
const std::regex& DecimalNumber() {
    static const std::regex number(R"([-+]?(?:\d+(?:\.\d*)?|\.\d+))");
    return number;
}

std::optional<std::regex> CompilePattern(const std::string& pattern) {
    try {
        return std::regex(pattern);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

// An answer longer than this without a line end is not a thermometer talking.
constexpr std::size_t kMaxAnswer = 256;

} // namespace

std::string CheckThermometerSettings(const ThermometerSettings& settings) {
    if (settings.query.empty()) {
        return "The thermometer's query is empty.";
    }
    if (!settings.pattern.empty() && !CompilePattern(settings.pattern)) {
        return "The thermometer's answer pattern is not a valid regular expression.";
    }
    if (settings.intervalMs < 100 || settings.intervalMs > 600000) {
        return "The thermometer's interval must be 0.1 to 600 s.";
    }
    if (settings.timeoutMs < 10 || settings.timeoutMs > 60000) {
        return "The thermometer's time-out must be 0.01 to 60 s.";
    }
    return {};
}

std::optional<double> ParseTemperature(std::string_view answer, const std::string& pattern) {
    std::string text(answer);
    if (!pattern.empty()) {
        const std::optional<std::regex> re = CompilePattern(pattern);
        std::smatch match;
        if (!re || !std::regex_search(text, match, *re)) {
            return std::nullopt;
        }
        text = match.size() > 1 && match[1].matched ? match[1].str() : match[0].str();
    }
    std::smatch number;
    if (!std::regex_search(text, number, DecimalNumber())) {
        return std::nullopt;
    }
    std::string digits = number[0].str();
    // Circulators often sign positive values; the number parser takes no '+'.
    if (digits.front() == '+') {
        digits.erase(0, 1);
    }
    const std::optional<double> value = ParseNumber(digits);
    if (!value || !std::isfinite(*value) || *value < kLowestPlausibleC ||
        *value > kHighestPlausibleC) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> UnescapeQuery(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const std::string hex(text.substr(i + 1, 2));
            if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
                return std::nullopt;
            }
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string EscapeQuery(std::string_view query) {
    std::string out;
    for (const char c : query) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u >= 0x7f) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<int> ComPortIndex(std::string_view name) {
    if (name.size() < 4 || name.size() > 5 || name.substr(0, 3) != "COM") {
        return std::nullopt;
    }
    int n = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + (c - '0');
    }
    return n >= 1 ? std::optional<int>(n - 1) : std::nullopt;
}

CThermometer::CThermometer(ISerialPort& port, ThermometerSettings settings)
    : m_port(port), m_settings(std::move(settings)) {}

bool CThermometer::Open() {
    Close();
    const std::optional<int> com = ComPortIndex(m_settings.device);
    const bool open = com && *com < kPortOverrideCount
                          ? m_port.Open(*com, m_settings.line)
                          : m_port.OpenDevice(m_settings.device, m_settings.line);
    if (open) {
        // Poll never waits: a read takes what has arrived.
        m_port.SetReadTimeouts({0, 0, 0});
    }
    return open;
}

void CThermometer::Close() {
    m_port.Close();
    m_buffer.clear();
    m_awaiting = false;
    m_nextQuery.reset();
    m_latest.reset();
    m_silent = false;
    m_hungUp = false;
}

void CThermometer::Note(ThermometerEvent event, std::int64_t nowMs, std::string answer) {
    m_notes.push_back({event, nowMs, std::move(answer)});
}

void CThermometer::CheckHangUp(std::int64_t nowMs) {
    if (!m_hungUp && m_port.IsHungUp()) {
        m_hungUp = true;
        m_awaiting = false;
        Note(ThermometerEvent::HungUp, nowMs);
    }
}

void CThermometer::TakeAnswer(std::int64_t nowMs) {
    const int waiting = m_port.BytesWaiting();
    if (waiting > 0) {
        std::string bytes(static_cast<std::size_t>(waiting), '\0');
        if (m_port.Read(reinterpret_cast<std::uint8_t*>(bytes.data()), waiting) == IoResult::Ok) {
            m_buffer += bytes;
        }
    }
    const std::size_t end = m_buffer.find_first_of("\r\n");
    if (end == std::string::npos) {
        if (m_buffer.size() > kMaxAnswer) {
            Note(ThermometerEvent::Garbage, nowMs, m_buffer.substr(0, 40));
            m_buffer.clear();
            m_awaiting = false;
        } else if (nowMs - m_queriedAt > m_settings.timeoutMs) {
            m_buffer.clear();
            m_awaiting = false;
            if (!m_silent) {
                m_silent = true;
                Note(ThermometerEvent::Silent, nowMs);
            }
        }
        return;
    }
    const std::string line = m_buffer.substr(0, end);
    // The rest of the line end and anything after belong to no query of ours.
    m_buffer.clear();
    m_awaiting = false;
    if (m_silent) {
        m_silent = false;
        Note(ThermometerEvent::Answering, nowMs);
    }
    const std::optional<double> value = ParseTemperature(line, m_settings.pattern);
    if (!value) {
        Note(ThermometerEvent::Garbage, nowMs, line);
        return;
    }
    m_latest = value;
    m_latestAt = nowMs;
}

void CThermometer::Poll(std::int64_t nowMs) {
    if (!m_port.IsOpen() || m_hungUp) {
        return;
    }
    if (m_awaiting) {
        TakeAnswer(nowMs);
        CheckHangUp(nowMs);
    }
    if (m_awaiting || m_hungUp || (m_nextQuery && nowMs < *m_nextQuery)) {
        return;
    }
    m_port.DiscardInput();
    m_buffer.clear();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_settings.query.data());
    m_port.Write(bytes, static_cast<int>(m_settings.query.size()));
    m_awaiting = true;
    m_queriedAt = nowMs;
    m_nextQuery = nowMs + m_settings.intervalMs;
    CheckHangUp(nowMs);
}

std::optional<double> CThermometer::Current(std::int64_t nowMs) const {
    if (!m_latest || nowMs - m_latestAt > 2 * m_settings.intervalMs + m_settings.timeoutMs) {
        return std::nullopt;
    }
    return m_latest;
}

std::vector<ThermometerNote> CThermometer::TakeNotes() {
    std::vector<ThermometerNote> notes;
    notes.swap(m_notes);
    return notes;
}
