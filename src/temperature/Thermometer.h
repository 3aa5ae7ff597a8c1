// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SerialPort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readings outside this span in °C are not a bath's temperature but a misread answer.
inline constexpr double kLowestPlausibleC = -150.0;
inline constexpr double kHighestPlausibleC = 500.0;

// The query most laboratory circulators answer with their bath temperature.
inline constexpr const char* kDefaultThermometerQuery = "IN_PV_00\r\n";

// How to reach a thermometer or circulator that answers an ASCII query with a line holding its
// temperature in °C.
struct ThermometerSettings {
    std::string device; // "COM3", or a device path; empty: no thermometer
    LineSettings line;  // 9600 8N1 unless changed
    std::string query = kDefaultThermometerQuery;
    // A regular expression (ECMAScript) the answer must match. Its first group, or the whole
    // match without one, holds the temperature as its first decimal number. Empty: the first
    // decimal number anywhere in the answer.
    std::string pattern;
    int intervalMs = 1000;
    // An answer not complete this long after its query is missing.
    int timeoutMs = 1500;
};

// Why a setting cannot be used, in words for the operator; empty when it can.
std::string CheckThermometerSettings(const ThermometerSettings& settings);

// The temperature in an answer line, or nullopt for garbage: no match, no number, not finite,
// or outside the plausible span.
std::optional<double> ParseTemperature(std::string_view answer, const std::string& pattern);

// "IN_PV_00\r\n" from "IN_PV_00\\r\\n": a query as typed on a command line or kept in a profile.
// \r \n \t \\ and \xHH are understood; nullopt for a broken escape.
std::optional<std::string> UnescapeQuery(std::string_view text);
std::string EscapeQuery(std::string_view query);

// What a thermometer did that the operator needs to hear about.
enum class ThermometerEvent {
    Garbage,   // an answer held no plausible temperature
    Silent,    // a query went unanswered; said once until an answer comes again
    Answering, // answers came again after silence
    HungUp,    // the line is gone (adapter unplugged); nothing more will come
};

struct ThermometerNote {
    ThermometerEvent event;
    std::int64_t atMs;
    std::string answer; // the refused answer, for Garbage
};

// Reads a thermometer on its own serial port without ever waiting: Poll, called on every tick
// of the run's clock, sends the query when it is due and takes what has arrived, so a slow or
// silent thermometer never holds up the instrument's readings.
class CThermometer {
  public:
    CThermometer(ISerialPort& port, ThermometerSettings settings);
    CThermometer(const CThermometer&) = delete;
    CThermometer& operator=(const CThermometer&) = delete;

    // Opens the port ("COMn" through the port's overrides, else the device path). false: see
    // the port's LastFailure.
    bool Open();
    void Close();
    bool IsOpen() const { return m_port.IsOpen(); }
    const ThermometerSettings& Settings() const { return m_settings; }

    void Poll(std::int64_t nowMs);

    // The latest reading, unless it is older than two intervals and a time-out: a stale value
    // would pass for the temperature of samples taken while the thermometer was silent.
    std::optional<double> Current(std::int64_t nowMs) const;
    bool Silent() const { return m_silent; }
    // A query has gone out and its answer is not complete yet.
    bool AwaitingAnswer() const { return m_awaiting; }
    bool HungUp() const { return m_hungUp; }
    // The notes since the last call, oldest first.
    std::vector<ThermometerNote> TakeNotes();

  private:
    void Note(ThermometerEvent event, std::int64_t nowMs, std::string answer = {});
    void TakeAnswer(std::int64_t nowMs);
    void CheckHangUp(std::int64_t nowMs);

    ISerialPort& m_port;
    ThermometerSettings m_settings;
    std::string m_buffer;
    bool m_awaiting = false;
    std::int64_t m_queriedAt = 0;
    std::optional<std::int64_t> m_nextQuery;
    std::optional<double> m_latest;
    std::int64_t m_latestAt = 0;
    bool m_silent = false;
    bool m_hungUp = false;
    std::vector<ThermometerNote> m_notes;
};

// "COM1".."COM99" as a 0-based index, nullopt for anything else (a device path).
std::optional<int> ComPortIndex(std::string_view name);
