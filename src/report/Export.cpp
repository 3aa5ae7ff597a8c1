// SPDX-License-Identifier: GPL-3.0-or-later
#include "Export.h"

#include "AtomicFile.h"
#include "LibXlsxWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <vector>

namespace {

// A new, empty file of a name no one else has, in the system's temporary folder (TMPDIR, or
// TEMP on Windows); empty when none can be made.
std::string MakeScratchFile() {
#ifdef _WIN32
    // The system's code page, as libxlsxwriter and the stream below open names in it.
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = GetTempPathA(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "vlk", 0, name) == 0) {
        return {};
    }
    return name;
#else
    std::error_code failed;
    std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
    if (failed) {
        folder = "/tmp";
    }
    std::string scratch = (folder / "velk-xlsx-XXXXXX").string();
    const int fd = mkstemp(scratch.data());
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return scratch;
#endif
}

// The shortest text that reads back as the same double, '.' whatever the locale.
void AppendNumber(std::string& out, double value) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    out.append(text, r.ptr);
}

void AppendDetailsAsComments(std::string& out, const ReportModel& report) {
    for (const auto& [label, value] : DetailRows(report)) {
        // A line end inside a value would end the comment line: the notes become one line.
        std::string line = value;
        for (char& c : line) {
            if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        out += "# " + label + ": " + line + "\r\n";
    }
}

// A spreadsheet cell holds at most 32,767 characters; libxlsxwriter refuses a longer string
// (LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) and writes nothing.
constexpr std::size_t kCellChars = 32767;

// text in pieces of at most kCellChars characters (code points), cut between characters.
std::vector<std::string> CellPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0, chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A UTF-8 continuation byte belongs to the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            continue;
        }
        if (chars == kCellChars) {
            pieces.push_back(text.substr(start, i - start));
            start = i;
            chars = 0;
        }
        ++chars;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// One row of the workbook's Details sheet: a number where the detail is one, so that a
// spreadsheet can compute with it, with its unit beside it; else the text the page prints.
struct DetailCell {
    std::string key;
    std::string text;
    std::optional<double> number;
    std::string unit;
};

std::optional<double> WholeNumber(const std::string& text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return static_cast<double>(value);
}

std::vector<DetailCell> DetailCells(const ReportModel& report) {
    std::vector<DetailCell> cells;
    const std::optional<RunSettings>& s = report.settings;
    for (const auto& [label, value] : DetailRows(report)) {
        // The page joins the times and the thresholds on one line; each is its own number here,
        // unrounded.
        if (s && label == "T0, T1, T2") {
            cells.push_back({"T0", "", s->m_t0, "min"});
            cells.push_back({"T1", "", s->m_t1, "min"});
            cells.push_back({"T2", "", s->m_t2, "min"});
        } else if (s && label == "Thresholds D, tau") {
            cells.push_back({"Threshold D", "", s->m_dThreshold, "%"});
            cells.push_back({"Threshold tau", "", s->m_tauThreshold, "%"});
        } else if (s && label == "D%") {
            cells.push_back({label, "", s->m_dPercent, "%"});
        } else if (label == "Points" || label == "Archived run") {
            const std::optional<double> number = WholeNumber(value);
            cells.push_back({label, number ? "" : value, number, ""});
        } else {
            cells.push_back({label, value, std::nullopt, ""});
        }
    }
    return cells;
}

// The method's results with their limits, and the verdict below them; numbers as numbers.
lxw_error WriteResultsSheet(const LibXlsxWriter& xlsx, lxw_workbook* book, lxw_format* bold,
                            const ReportModel::MethodBlock& method) {
    lxw_worksheet* sheet = xlsx.workbook_add_worksheet(book, "Results");
    const char* head[] = {"result", "value", "unit", "low", "high", "pass", "reason"};
    for (lxw_col_t c = 0; c < 7; ++c) {
        xlsx.worksheet_write_string(sheet, 0, c, head[c], bold);
    }
    xlsx.worksheet_freeze_panes(sheet, 1, 0);
    lxw_row_t r = 1;
    lxw_error written = LXW_NO_ERROR;
    const auto number = [&](lxw_col_t c, const std::optional<double>& value) {
        if (value && std::isfinite(*value) && written == LXW_NO_ERROR) {
            written = xlsx.worksheet_write_number(sheet, r, c, *value, nullptr);
        }
    };
    const auto text = [&](lxw_col_t c, const std::string& value, lxw_format* format = nullptr) {
        if (!value.empty() && written == LXW_NO_ERROR) {
            written =
                xlsx.worksheet_write_string(sheet, r, c, CellPieces(value)[0].c_str(), format);
        }
    };
    for (const ResultValue& result : method.results) {
        text(0, result.name);
        number(1, result.value);
        text(2, result.unit);
        number(3, result.low);
        number(4, result.high);
        text(5, result.pass ? (*result.pass ? "PASS" : "FAIL") : "");
        text(6, result.reason);
        ++r;
    }
    ++r;
    text(0, "method", bold);
    text(1, method.name);
    ++r;
    text(0, "version", bold);
    number(1, static_cast<double>(method.version));
    ++r;
    text(0, "verdict", bold);
    text(1, method.pass ? "PASS" : "FAIL", bold);
    xlsx.worksheet_set_column(sheet, 0, 0, 18, nullptr);
    xlsx.worksheet_set_column(sheet, 6, 6, 40, nullptr);
    return written;
}

} // namespace

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string FormatCsv(const ReportModel& report, CsvDetails details) {
    std::string out;
    if (details == CsvDetails::CommentLines) {
        AppendDetailsAsComments(out, report);
    }
    // Runs without a temperature keep the six columns every earlier export has.
    const bool temps = HasTemperatures(report);
    out += CsvHeader(report.units);
    if (temps) {
        out += std::string(",") + kCsvTempColumn;
    }
    out += "\r\n";
    for (const PointRow& row : PointRows(report)) {
        const ShownPoint shown = ShownPointOf(row, report.units);
        AppendNumber(out, row.t);
        out += ',';
        AppendNumber(out, row.d);
        out += ',';
        AppendNumber(out, shown.tau);
        out += ',';
        AppendNumber(out, shown.ratio);
        out += ',';
        out += row.segment;
        out += ',';
        out += row.flags;
        if (temps) {
            out += ',';
            if (!std::isnan(row.tempC)) {
                AppendNumber(out, row.tempC);
            }
        }
        out += "\r\n";
    }
    return out;
}

std::string FormatCsvDetails(const ReportModel& report) {
    std::string out = "key,value\r\n";
    for (const auto& [label, value] : DetailRows(report)) {
        out += CsvField(label) + "," + CsvField(value) + "\r\n";
    }
    return out;
}

std::string CsvDetailsPath(const std::string& csvPath) {
    constexpr std::string_view ext = ".csv";
    if (csvPath.size() > ext.size() &&
        csvPath.compare(csvPath.size() - ext.size(), ext.size(), ext) == 0) {
        return csvPath.substr(0, csvPath.size() - ext.size()) + ".details.csv";
    }
    return csvPath + ".details.csv";
}

bool WriteCsv(const ReportModel& report, CsvDetails details, const std::string& path,
              std::string& error) {
    if (details == CsvDetails::SeparateFile &&
        WriteFileAtomically(CsvDetailsPath(path), FormatCsvDetails(report), error) !=
            SaveStatus::Ok) {
        return false;
    }
    return WriteFileAtomically(path, FormatCsv(report, details), error) == SaveStatus::Ok;
}

bool WriteXlsx(const ReportModel& report, const std::string& path, std::string& error) {
    // Refused targets (a device, a FIFO, a planted link) are refused before any work.
    if (CheckSaveTarget(path, error) != SaveStatus::Ok) {
        return false;
    }
    // libxlsxwriter writes to a file name only: it writes a scratch file, whose bytes then
    // replace the target atomically like every other save.
    const std::string scratch = MakeScratchFile();
    if (scratch.empty()) {
        error = "Can't write " + path + ": no room for a scratch file.";
        return false;
    }
    struct Remove {
        const std::string& name;
        ~Remove() { std::remove(name.c_str()); }
    } remove{scratch};

    std::string why;
    const LibXlsxWriter* loaded = LoadLibXlsxWriter(why);
    if (loaded == nullptr) {
        error = "Can't write " + path + ": " + why + ".";
        return false;
    }
    const LibXlsxWriter& xlsx = *loaded;
    lxw_workbook* book = xlsx.workbook_new(scratch.c_str());
    if (book == nullptr) {
        error = "Can't write " + path + ": the workbook cannot be made.";
        return false;
    }
    lxw_format* bold = xlsx.workbook_add_format(book);
    xlsx.format_set_bold(bold);

    lxw_worksheet* data = xlsx.workbook_add_worksheet(book, "Data");
    // The CSV's header, a column each; runs with a temperature add its column.
    const bool temps = HasTemperatures(report);
    const std::string header =
        CsvHeader(report.units) + (temps ? std::string(",") + kCsvTempColumn : std::string());
    std::size_t from = 0;
    for (lxw_col_t c = 0; c < (temps ? 7 : 6); ++c) {
        const std::size_t comma = std::min(header.find(',', from), header.size());
        xlsx.worksheet_write_string(data, 0, c, header.substr(from, comma - from).c_str(), bold);
        from = comma + 1;
    }
    xlsx.worksheet_freeze_panes(data, 1, 0);
    lxw_row_t r = 1;
    for (const PointRow& row : PointRows(report)) {
        const ShownPoint shown = ShownPointOf(row, report.units);
        const double values[] = {row.t, row.d, shown.tau, shown.ratio};
        for (lxw_col_t c = 0; c < 4; ++c) {
            // A cell cannot hold NaN or infinity; it stays empty.
            if (std::isfinite(values[c])) {
                xlsx.worksheet_write_number(data, r, c, values[c], nullptr);
            }
        }
        xlsx.worksheet_write_string(data, r, 4, row.segment, nullptr);
        if (!row.flags.empty()) {
            xlsx.worksheet_write_string(data, r, 5, row.flags.c_str(), nullptr);
        }
        if (temps && std::isfinite(row.tempC)) {
            xlsx.worksheet_write_number(data, r, 6, row.tempC, nullptr);
        }
        ++r;
    }
    xlsx.worksheet_set_column(data, 0, 3, 13, nullptr);

    lxw_worksheet* sheet = xlsx.workbook_add_worksheet(book, "Details");
    xlsx.worksheet_write_string(sheet, 0, 0, "key", bold);
    xlsx.worksheet_write_string(sheet, 0, 1, "value", bold);
    xlsx.worksheet_write_string(sheet, 0, 2, "unit", bold);
    r = 1;
    lxw_error written = LXW_NO_ERROR;
    for (const DetailCell& cell : DetailCells(report)) {
        if (cell.number) {
            written = xlsx.worksheet_write_string(sheet, r, 0, cell.key.c_str(), nullptr);
            if (written == LXW_NO_ERROR && std::isfinite(*cell.number)) {
                written = xlsx.worksheet_write_number(sheet, r, 1, *cell.number, nullptr);
            }
            if (written == LXW_NO_ERROR && !cell.unit.empty()) {
                written = xlsx.worksheet_write_string(sheet, r, 2, cell.unit.c_str(), nullptr);
            }
            ++r;
            continue;
        }
        // Long notes go on in the rows below, "Notes (continued)", instead of being dropped.
        const std::vector<std::string> pieces = CellPieces(cell.text);
        for (std::size_t k = 0; k < pieces.size() && written == LXW_NO_ERROR; ++k) {
            const std::string name = k == 0 ? cell.key : cell.key + " (continued)";
            written = xlsx.worksheet_write_string(sheet, r, 0, name.c_str(), nullptr);
            if (written == LXW_NO_ERROR) {
                written = xlsx.worksheet_write_string(sheet, r, 1, pieces[k].c_str(), nullptr);
            }
            ++r;
        }
    }
    if (written == LXW_NO_ERROR && report.method) {
        written = WriteResultsSheet(xlsx, book, bold, *report.method);
    }
    if (written != LXW_NO_ERROR) {
        xlsx.workbook_close(book);
        error = "Can't write " + path + ": " + xlsx.lxw_strerror(written);
        return false;
    }
    xlsx.worksheet_set_column(sheet, 0, 0, 20, nullptr);
    xlsx.worksheet_set_column(sheet, 1, 1, 50, nullptr);

    const lxw_error result = xlsx.workbook_close(book);
    if (result != LXW_NO_ERROR) {
        error = "Can't write " + path + ": " + xlsx.lxw_strerror(result);
        return false;
    }
    std::ifstream in(scratch, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        error = "Can't write " + path + ": the scratch file cannot be read back.";
        return false;
    }
    return WriteFileAtomically(path, bytes.str(), error) == SaveStatus::Ok;
}
