// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataFile.h"

#include "AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A line longer than any number pair a C library prints is not a data file; the limit keeps
// a large binary file from being held in memory while looking for its first line end.
constexpr std::size_t kLineMax = 4096;

std::string LineMessage(const std::string& path, long line, const char* what) {
    return "Can't open " + path + ": line " + std::to_string(line) + " " + what;
}

class FileCloser {
  public:
    explicit FileCloser(int fd) : m_fd(fd) {}
    ~FileCloser() { ::close(m_fd); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

  private:
    int m_fd;
};

// One row of the CSV export: its D and tau columns, the others only counted (they are derived
// from D, tau and the order of the rows).
// columns: 6, or 7 under the header with the temperature column.
bool ParseCsvRow(std::string_view line, int columns, double& d, double& tau, std::uint8_t& flags) {
    std::string_view fields[kCsvColumns + 1];
    int count = 0;
    for (;;) {
        const std::size_t comma = line.find(',');
        if (count == columns) {
            return false;
        }
        fields[count++] = line.substr(0, comma);
        if (comma == std::string_view::npos) {
            break;
        }
        line.remove_prefix(comma + 1);
    }
    const std::optional<double> first = ParseNumber(fields[1]);
    const std::optional<double> second = ParseNumber(fields[2]);
    if (count != columns || !first || !second) {
        return false;
    }
    d = *first;
    tau = *second;
    flags = CsvOutOfRangeBits(fields[5]);
    return true;
}

} // namespace

namespace {

// "Pa s" as the SI header has always written it; the other viscosity units by their key.
std::string CsvViscosityUnit(ViscosityUnit unit) {
    switch (unit) {
    case ViscosityUnit::PascalSecond:
        return "Pa s";
    case ViscosityUnit::MilliPascalSecond:
        return "mPa s";
    case ViscosityUnit::Centipoise:
        break;
    }
    return UnitKey(unit);
}

} // namespace

std::string CsvHeader(const UnitChoice& units) {
    return std::string("t [s],D [1/s],tau [") + UnitKey(units.stress) + "],tau/D [" +
           CsvViscosityUnit(units.viscosity) + "],segment,flags";
}

std::optional<UnitChoice> UnitsOfCsvHeader(std::string_view header) {
    const std::string temp = std::string(",") + kCsvTempColumn;
    if (header.ends_with(temp)) {
        header.remove_suffix(temp.size());
    }
    for (ViscosityUnit viscosity : kViscosityUnits) {
        for (StressUnit stress : kStressUnits) {
            const UnitChoice units{viscosity, stress};
            if (header == CsvHeader(units)) {
                return units;
            }
        }
    }
    return std::nullopt;
}

bool IsCsvHeader(std::string_view line) {
    return UnitsOfCsvHeader(line).has_value();
}

std::uint8_t CsvOutOfRangeBits(std::string_view flags) {
    std::uint8_t bits = 0;
    while (!flags.empty()) {
        const std::size_t space = flags.find(' ');
        const std::string_view word = flags.substr(0, space);
        bits |= word == kTauOutOfRangeWord ? kCsvTauOutOfRange
                : word == kDOutOfRangeWord ? kCsvDOutOfRange
                                           : 0;
        flags.remove_prefix(space == std::string_view::npos ? flags.size() : space + 1);
    }
    return bits;
}

char* FormatNumber(double value, char* out) {
    // The sign of a NaN means nothing to the reader; one spelling keeps files comparable.
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    // Precision 6 in general form is exactly "%g", without the locale's decimal point.
    char* end = std::to_chars(out, out + kNumberTextMax, value, std::chars_format::general, 6).ptr;
    // The file format's exponent has at least three digits, this C library's only two.
    if (end - out > 4 && end[-4] == 'e') {
        end[0] = end[-1];
        end[-1] = end[-2];
        end[-2] = '0';
        ++end;
    }
    return end;
}

void FormatPoints(const double* d, const double* tau, int count, std::string& out) {
    const std::size_t start = out.size();
    const std::size_t lineMax = 2 * kNumberTextMax + 3;
    out.resize(start + static_cast<std::size_t>(count > 0 ? count : 0) * lineMax);
    char* p = out.data() + start;
    for (int i = 0; i < count; ++i) {
        p = FormatNumber(d[i], p);
        *p++ = ',';
        p = FormatNumber(tau[i], p);
        *p++ = '\r';
        *p++ = '\n';
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::optional<double> ParseNumber(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0.0;
    // from_chars never looks at the locale and takes two- and three-digit exponents alike.
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (first == last || ec != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

bool ParsePointLine(std::string_view line, double& d, double& tau) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const std::optional<double> first = ParseNumber(line.substr(0, comma));
    const std::optional<double> second = ParseNumber(line.substr(comma + 1));
    if (!first || !second) {
        return false;
    }
    d = *first;
    tau = *second;
    return true;
}

bool ReadDataFile(const std::string& path, int capacity, std::vector<double>& d,
                  std::vector<double>& tau, std::string& error, std::vector<std::uint8_t>* flags) {
    d.clear();
    tau.clear();
    if (flags != nullptr) {
        flags->clear();
    }
    // A FIFO or a device would hang the read or never end it.
    const int fd = OpenRegularFileForReading(path, error);
    if (fd < 0) {
        return false;
    }
    FileCloser closer(fd);

    const auto fail = [&](std::string message) {
        d.clear();
        tau.clear();
        if (flags != nullptr) {
            flags->clear();
        }
        error = std::move(message);
        return false;
    };
    std::string line;
    long lineNumber = 0;
    // Told by the first line: a data file's points, or the CSV export's details then its rows.
    enum class Form { Points, CsvDetails, CsvRows } form = Form::Points;
    int csvColumns = kCsvColumns;
    // Pa per unit of the export's tau column.
    double csvPascals = 1.0;
    // Takes one complete line, its CR LF or LF already cut off.
    const auto takeLine = [&]() {
        ++lineNumber;
        std::string_view text(line);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (static_cast<long>(d.size()) >= capacity) {
            return fail(LineMessage(
                path, lineNumber,
                ("is beyond the " + std::to_string(capacity) + " points the program holds.")
                    .c_str()));
        }
        if (lineNumber == 1) {
            // A spreadsheet may have kept a byte order mark in front of the export's first line.
            if (text.starts_with("\xEF\xBB\xBF")) {
                text.remove_prefix(3);
            }
            form =
                text.starts_with('#') || UnitsOfCsvHeader(text) ? Form::CsvDetails : Form::Points;
        }
        if (form == Form::CsvDetails) {
            if (const std::optional<UnitChoice> units = UnitsOfCsvHeader(text)) {
                form = Form::CsvRows;
                csvPascals = PascalsPer(units->stress);
                csvColumns = text.ends_with(kCsvTempColumn) ? kCsvColumns + 1 : kCsvColumns;
            } else if (!text.starts_with('#')) {
                return fail(
                    LineMessage(path, lineNumber, "is not the header of Velk's CSV export."));
            }
            line.clear();
            return true;
        }
        double dv = 0.0;
        double tv = 0.0;
        std::uint8_t bits = 0;
        if (form == Form::CsvRows ? !ParseCsvRow(text, csvColumns, dv, tv, bits)
                                  : !ParsePointLine(text, dv, tv)) {
            return fail(LineMessage(path, lineNumber,
                                    form == Form::CsvRows
                                        ? "is not a row of Velk's CSV export."
                                        : "is not two numbers separated by a comma."));
        }
        d.push_back(dv);
        // Multiplied only for an export in other units, so an SI one reads back bit for bit.
        tau.push_back(csvPascals == 1.0 ? tv : tv * csvPascals);
        if (flags != nullptr) {
            flags->push_back(bits);
        }
        line.clear();
        return true;
    };

    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("Can't open " + path + ": " + std::strerror(errno) + ".");
        }
        if (got == 0) {
            break;
        }
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const std::size_t newline = chunk.find('\n');
            const std::string_view part = chunk.substr(0, newline);
            if (line.size() + part.size() > kLineMax) {
                return fail(LineMessage(path, lineNumber + 1, "is too long for a point."));
            }
            line.append(part);
            if (newline == std::string_view::npos) {
                break;
            }
            if (!takeLine()) {
                return false;
            }
            chunk.remove_prefix(newline + 1);
        }
    }
    // The last line may lack its line end.
    if (!line.empty() && !takeLine()) {
        return false;
    }
    return true;
}
