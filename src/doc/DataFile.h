// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Units.h"
#include <cstdint>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Room for the longest number text FormatNumber writes ("-2.22507e-308" and the like).
constexpr int kNumberTextMax = 32;

// One value as the data file holds it: six significant digits, trailing zeros dropped, an
// exponent of a sign and at least three digits, '.' whatever the locale; NaN as "nan",
// infinities as "inf" and "-inf". Writes no terminating zero and returns the end.
char* FormatNumber(double value, char* out);

// The one reader of a number's text, for data files and command lines alike: the whole text
// must be a number as the C library prints one ("-1.5", "2e-005", "inf", "nan"), read with '.'
// whatever the locale. No leading '+', no blanks, no hexadecimal: velk-record and velk-sim take
// the same numbers a data file holds. nullopt for anything else, empty text included.
std::optional<double> ParseNumber(std::string_view text);

// Appends the data file's bytes for count points: "D,tau" and CR LF per point.
void FormatPoints(const double* d, const double* tau, int count, std::string& out);

// The header row of Velk's CSV export (D and tau are its second and third columns). A file
// whose first line is this header, or a "# key: value" line before it, is read as the export.
inline constexpr const char* kCsvHeader = "t [s],D [1/s],tau [Pa],tau/D [Pa s],segment,flags";
// The same header with tau and tau/D in the units an export was written in (kCsvHeader for
// SI), and the units a header names; empty when the text is no such header. A CSV export in
// other units is read back in SI.
std::string CsvHeader(const UnitChoice& units);
std::optional<UnitChoice> UnitsOfCsvHeader(std::string_view header);
inline constexpr int kCsvColumns = 6;
// The export of a run with a temperature has this seventh column after the flags.
inline constexpr const char* kCsvTempColumn = "T [\u00b0C]";
// The header, in any units, with or without the temperature column (which UnitsOfCsvHeader
// also reads past).
bool IsCsvHeader(std::string_view line);
// The words of the export's flags column for a reading the range cut off, and the out-of-range
// bits they stand for (run control's, which a test checks are the same).
inline constexpr const char* kTauOutOfRangeWord = "tau-out-of-range";
inline constexpr const char* kDOutOfRangeWord = "d-out-of-range";
inline constexpr std::uint8_t kCsvTauOutOfRange = 1;
inline constexpr std::uint8_t kCsvDOutOfRange = 2;
// The out-of-range bits of a flags field ("turn tau-out-of-range not-fitted").
std::uint8_t CsvOutOfRangeBits(std::string_view flags);

// Reads a data file written by FormatPoints or by hand with a C library, or Velk's CSV export:
// CR LF or LF line ends, the last one optional. On failure returns false, leaves d and tau empty
// and sets error to a message that names the file and, where the contents are at fault, the line.
// flags, when given, gets each point's out-of-range bits from the export's flags column (0 for a
// data file's points, which carry none).
bool ReadDataFile(const std::string& path, int capacity, std::vector<double>& d,
                  std::vector<double>& tau, std::string& error,
                  std::vector<std::uint8_t>* flags = nullptr);

// Parses one line without its line end; false unless it is two numbers separated by a comma.
bool ParsePointLine(std::string_view line, double& d, double& tau);
