// SPDX-License-Identifier: GPL-3.0-or-later
#include "TableImport.h"

#include "ArchiveStore.h"
#include "ExchangeFiles.h"
#include "StrictJson.h"
#include "Units.h"
#include "VelkVersion.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStringDecoder>

#include <csv.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

using nlohmann::json;
using strictjson::Fault;
using strictjson::Node;
using strictjson::Quoted;

namespace {

constexpr const char* kEncodings[] = {"utf-8", "utf-16", "latin-1"};

struct QuantityKey {
    const char* key;
    std::optional<TableColumn> ImportProfile::*column;
};
constexpr QuantityKey kQuantities[] = {{"d", &ImportProfile::d},
                                       {"tau", &ImportProfile::tau},
                                       {"eta", &ImportProfile::eta},
                                       {"time", &ImportProfile::time},
                                       {"temperature", &ImportProfile::temperature}};

// SI per unit; nullopt for a unit the quantity has not.
std::optional<double> Factor(std::string_view quantity, const std::string& unit) {
    if (quantity == "d") {
        return unit.empty() || unit == "1/s" ? 1.0
               : unit == "1/min"             ? 1.0 / 60
                                             : std::optional<double>();
    }
    if (quantity == "tau") {
        if (unit.empty()) {
            return 1.0;
        }
        const std::optional<StressUnit> u = StressUnitFromName(unit);
        return u ? std::optional<double>(PascalsPer(*u)) : std::nullopt;
    }
    if (quantity == "eta") {
        if (unit.empty()) {
            return 1.0;
        }
        const std::optional<ViscosityUnit> u = ViscosityUnitFromName(unit);
        return u ? std::optional<double>(PascalSecondsPer(*u)) : std::nullopt;
    }
    if (quantity == "time") {
        return unit.empty() || unit == "s" ? 1.0
               : unit == "min"             ? 60.0
               : unit == "ms"              ? 0.001
                                           : std::optional<double>();
    }
    // Temperature: an offset, not a factor; only the unit is checked here.
    return unit.empty() || unit == "°C" || unit == "C" || unit == "K" ? 1.0
                                                                      : std::optional<double>();
}

const char* UnitChoicesOf(std::string_view quantity) {
    return quantity == "d"      ? "1/s or 1/min"
           : quantity == "tau"  ? "Pa, dyn/cm2 or lb/100ft2"
           : quantity == "eta"  ? "Pa.s, mPa.s or cP"
           : quantity == "time" ? "s, min or ms"
                                : "°C or K";
}

char ReadChar(const Node& node, std::string_view allowed, const char* choices) {
    const std::string text = node.String();
    const std::string c = text == "tab" ? "\t" : text;
    if (c.size() != 1 || allowed.find(c[0]) == std::string_view::npos) {
        node.Fail(std::string("must be one of ") + choices + ", not " + Quoted(text));
    }
    return c[0];
}

ImportProfile ReadProfile(const Node& root) {
    root.ExpectObject(
        {"$schema", "name", "encoding", "separator", "decimal", "skip_rows", "columns", "blocks"});
    ImportProfile p;
    p.name = root.At("name").Name();
    if (root.Has("encoding")) {
        const Node node = root.At("encoding");
        p.encoding = node.String();
        if (std::find(std::begin(kEncodings), std::end(kEncodings), p.encoding) ==
            std::end(kEncodings)) {
            node.Fail("must be one of utf-8, utf-16 or latin-1, not " + Quoted(p.encoding));
        }
    }
    if (root.Has("separator")) {
        p.separator =
            ReadChar(root.At("separator"), ",;\t| ", "\",\", \";\", \"tab\", \"|\" or \" \"");
    }
    if (root.Has("decimal")) {
        p.decimal = ReadChar(root.At("decimal"), ".,", "\".\" or \",\"");
        if (p.decimal == p.separator) {
            root.At("decimal").Fail("must differ from the separator");
        }
    }
    if (root.Has("skip_rows")) {
        p.skipRows =
            static_cast<int>(std::min<long long>(root.At("skip_rows").Integer(0), 1 << 20));
    }
    const Node columns = root.At("columns");
    columns.ExpectObject({"d", "tau", "eta", "time", "temperature"});
    for (const QuantityKey& q : kQuantities) {
        if (!columns.Has(q.key)) {
            continue;
        }
        const Node node = columns.At(q.key);
        node.ExpectObject({"column", "header", "unit"});
        TableColumn c;
        if (node.Has("column") == node.Has("header")) {
            node.Fail("needs either \"column\" (1 for the first) or \"header\" (its heading)");
        }
        if (node.Has("column")) {
            c.index = static_cast<int>(std::min<long long>(node.At("column").Integer(1), 10000));
        } else {
            c.header = node.At("header").Name();
        }
        if (node.Has("unit")) {
            const Node unit = node.At("unit");
            c.unit = unit.String();
            if (!Factor(q.key, c.unit)) {
                unit.Fail(std::string("must be ") + UnitChoicesOf(q.key) + ", not " +
                          Quoted(c.unit));
            }
        }
        p.*(q.column) = c;
    }
    if (!p.d) {
        columns.Fail("needs the column of \"d\", the shear rate");
    }
    if (!p.tau && !p.eta) {
        columns.Fail("needs the column of \"tau\" or of \"eta\"");
    }
    if (root.Has("blocks")) {
        const Node blocks = root.At("blocks");
        for (std::size_t i = 0; i < blocks.ArraySize(); ++i) {
            p.blocks.push_back(
                static_cast<int>(std::min<long long>(blocks.At(i).Integer(1), 1 << 20)));
        }
    }
    return p;
}

// The text as UTF-8, from the profile's encoding; a byte-order mark is dropped.
std::optional<std::string> Decode(const std::string& bytes, const std::string& encoding) {
    QStringConverter::Encoding from = QStringConverter::Utf8;
    if (encoding == "latin-1") {
        from = QStringConverter::Latin1;
    } else if (encoding == "utf-16") {
        // Without a mark, little-endian: what Windows programs write.
        const bool big = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                         static_cast<unsigned char>(bytes[1]) == 0xFF;
        from = big ? QStringConverter::Utf16BE : QStringConverter::Utf16LE;
    }
    QStringDecoder decoder(from);
    const QString text =
        decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text.toStdString();
}

struct Rows {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
};

std::optional<std::vector<std::vector<std::string>>>
SplitTable(const std::string& text, char separator, std::string& error) {
    csv_parser parser;
    if (csv_init(&parser, 0) != 0) {
        error = "out of memory";
        return std::nullopt;
    }
    csv_set_delim(&parser, static_cast<unsigned char>(separator));
    // Blanks around a field are trimmed; a tab is a separator in a tab-separated table.
    csv_set_space_func(&parser, [](unsigned char c) { return c == ' ' ? 1 : 0; });
    Rows rows;
    const auto field = [](void* data, std::size_t size, void* out) {
        static_cast<Rows*>(out)->row.emplace_back(static_cast<const char*>(data), size);
    };
    const auto end = [](int, void* out) {
        Rows& r = *static_cast<Rows*>(out);
        r.rows.push_back(std::move(r.row));
        r.row.clear();
    };
    const bool ok =
        csv_parse(&parser, text.data(), text.size(), field, end, &rows) == text.size() &&
        csv_fini(&parser, field, end, &rows) == 0;
    if (!ok) {
        error = std::string("the table cannot be read: ") + csv_strerror(csv_error(&parser));
    }
    csv_free(&parser);
    if (!ok) {
        return std::nullopt;
    }
    return std::move(rows.rows);
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos
               ? std::string()
               : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A workbook's numeric cell is stored with '.', whatever the profile says; text, also a
// workbook's text cell ("1,5" typed by a lab), is written as the profile says.
std::optional<double> ParseCell(const TableCell& from, char decimal) {
    std::string cell = Trimmed(from.text);
    if (decimal == ',' && !from.number) {
        std::replace(cell.begin(), cell.end(), ',', '.');
    }
    if (!cell.empty() && cell.front() == '+') {
        cell.erase(0, 1);
    }
    double value = 0.0;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (cell.empty() || r.ec != std::errc() || r.ptr != cell.data() + cell.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::optional<TableRows> ReadTableRows(const std::string& bytes, const ImportProfile& profile,
                                       std::string& error) {
    if (IsZipArchive(bytes)) {
        std::optional<TableRows> rows = ReadXlsxFirstSheet(bytes, error);
        if (!rows) {
            error = "the file is not a readable XLSX workbook: " + error;
        }
        return rows;
    }
    const std::optional<std::string> text = Decode(bytes, profile.encoding);
    if (!text) {
        error = "the file is not " + profile.encoding + " text, as the profile says";
        return std::nullopt;
    }
    const std::optional<std::vector<std::vector<std::string>>> split =
        SplitTable(*text, profile.separator, error);
    if (!split) {
        return std::nullopt;
    }
    TableRows rows(split->size());
    for (std::size_t r = 0; r < split->size(); ++r) {
        for (const std::string& field : (*split)[r]) {
            rows[r].push_back({field, false});
        }
    }
    return rows;
}

std::optional<ImportProfile> ImportProfileFromJson(const std::string& text, ExchangeError& error) {
    return strictjson::ReadDocument<ImportProfile>(text, error, ReadProfile);
}

std::string ImportProfilesFolder() {
    return (QFileInfo(DefaultArchivePath()).absolutePath() + QStringLiteral("/import-profiles"))
        .toStdString();
}

std::optional<ImportProfile> LoadImportProfile(const std::string& fileOrName, std::string& error) {
    std::string path = fileOrName;
    if (!QFileInfo(QString::fromStdString(path)).isFile()) {
        path = ImportProfilesFolder() + "/" + fileOrName + ".json";
        if (!QFileInfo(QString::fromStdString(path)).isFile()) {
            error = "no import profile file " + fileOrName + ", nor one of that name in " +
                    ImportProfilesFolder();
            return std::nullopt;
        }
    }
    const std::optional<std::string> text = ReadWholeFile(path, error);
    if (!text) {
        return std::nullopt;
    }
    ExchangeError fault;
    std::optional<ImportProfile> profile = ImportProfileFromJson(*text, fault);
    if (!profile) {
        error = path + ": " + fault.Text();
    }
    return profile;
}

std::string ImportProfileToJson(const ImportProfile& p) {
    nlohmann::ordered_json root;
    root["name"] = p.name;
    root["encoding"] = p.encoding;
    root["separator"] = p.separator == '\t' ? std::string("tab") : std::string(1, p.separator);
    root["decimal"] = std::string(1, p.decimal);
    root["skip_rows"] = p.skipRows;
    nlohmann::ordered_json columns = nlohmann::ordered_json::object();
    for (const QuantityKey& q : kQuantities) {
        if (const std::optional<TableColumn>& c = p.*(q.column)) {
            nlohmann::ordered_json o;
            if (c->index > 0) {
                o["column"] = c->index;
            } else {
                o["header"] = c->header;
            }
            if (!c->unit.empty()) {
                o["unit"] = c->unit;
            }
            columns[q.key] = o;
        }
    }
    root["columns"] = columns;
    if (!p.blocks.empty()) {
        root["blocks"] = p.blocks;
    }
    return root.dump(2) + "\n";
}

std::optional<RunDocument> ImportTable(const std::string& bytes, const std::string& fileName,
                                       const QDateTime& startedUtc, const ImportProfile& profile,
                                       std::string& error) {
    const std::optional<TableRows> table = ReadTableRows(bytes, profile, error);
    if (!table) {
        return std::nullopt;
    }
    // Column indices, 0-based; a column given by its header is looked for in the rows above
    // the data, the first row that names every such header.
    struct Mapped {
        const char* key;
        int index = -1;
        const TableColumn* column = nullptr;
    };
    std::vector<Mapped> mapped;
    for (const QuantityKey& q : kQuantities) {
        if (const std::optional<TableColumn>& c = profile.*(q.column)) {
            mapped.push_back({q.key, c->index - 1, &*c});
        }
    }
    const std::size_t first = static_cast<std::size_t>(profile.skipRows);
    const bool byHeader =
        std::any_of(mapped.begin(), mapped.end(), [](const Mapped& m) { return m.index < 0; });
    if (byHeader) {
        bool found = false;
        for (std::size_t r = first; r < table->size() && !found; ++r) {
            const std::vector<TableCell>& row = (*table)[r];
            std::vector<Mapped> trial = mapped;
            found = true;
            for (Mapped& m : trial) {
                if (m.index >= 0) {
                    continue;
                }
                const auto at = std::find_if(row.begin(), row.end(), [&](const TableCell& cell) {
                    return Lower(Trimmed(cell.text)) == Lower(Trimmed(m.column->header));
                });
                if (at == row.end()) {
                    found = false;
                    break;
                }
                m.index = static_cast<int>(at - row.begin());
            }
            if (found) {
                mapped = trial;
            }
        }
        if (!found) {
            for (const Mapped& m : mapped) {
                if (m.index < 0) {
                    error = "no row names the column \"" + m.column->header + "\" of " + m.key;
                    return std::nullopt;
                }
            }
        }
    }
    const auto columnOf = [&](const char* key) -> const Mapped* {
        const auto at = std::find_if(mapped.begin(), mapped.end(), [&](const Mapped& m) {
            return std::string_view(m.key) == key;
        });
        return at == mapped.end() ? nullptr : &*at;
    };
    const Mapped* dCol = columnOf("d");
    const Mapped* tauCol = columnOf("tau");
    const Mapped* etaCol = columnOf("eta");
    const Mapped* timeCol = columnOf("time");
    const Mapped* tempCol = columnOf("temperature");
    const auto cell = [&](const std::vector<TableCell>& row,
                          const Mapped* m) -> std::optional<double> {
        if (m == nullptr || m->index >= static_cast<int>(row.size())) {
            return std::nullopt;
        }
        return ParseCell(row[static_cast<std::size_t>(m->index)], profile.decimal);
    };
    // A time or temperature the profile maps is read or refused, never dropped: a column
    // written with the other decimal mark gave a run without its temperatures, and no word.
    const auto optionalCell = [&](const std::vector<TableCell>& row, const Mapped* m, std::size_t r,
                                  std::optional<double>& value) {
        value = cell(row, m);
        if (value || m == nullptr || m->index >= static_cast<int>(row.size())) {
            return true;
        }
        const std::string text = Trimmed(row[static_cast<std::size_t>(m->index)].text);
        if (text.empty()) {
            return true;
        }
        error = "row " + std::to_string(r + 1) + ": the " + m->key + " column holds \"" + text +
                "\", which is not a number with the profile's decimal mark '" + profile.decimal +
                "'";
        return false;
    };

    RunDocument document;
    std::vector<ArchivedSample>& samples = document.run.samples;
    int block = 0;
    bool inBlock = false;
    for (std::size_t r = first; r < table->size(); ++r) {
        const std::vector<TableCell>& row = (*table)[r];
        const std::optional<double> d = cell(row, dCol);
        const std::optional<double> tau = cell(row, tauCol);
        const std::optional<double> eta = cell(row, etaCol);
        if (!d || (!tau && !eta)) {
            inBlock = false;
            continue;
        }
        if (!inBlock) {
            ++block;
            inBlock = true;
        }
        if (!profile.blocks.empty() && std::find(profile.blocks.begin(), profile.blocks.end(),
                                                 block) == profile.blocks.end()) {
            continue;
        }
        std::optional<double> t;
        std::optional<double> temp;
        if (!optionalCell(row, timeCol, r, t) || !optionalCell(row, tempCol, r, temp)) {
            return std::nullopt;
        }
        ArchivedSample s;
        s.idx = static_cast<int>(samples.size());
        s.d = *d * *Factor("d", dCol->column->unit);
        if (tau) {
            s.tau = *tau * *Factor("tau", tauCol->column->unit);
            s.ratio = s.tau / s.d;
        } else {
            const double pas = *eta * *Factor("eta", etaCol->column->unit);
            s.tau = pas * s.d;
            s.ratio = pas;
        }
        if (t) {
            s.tMs = static_cast<int>(std::lround(
                std::clamp(*t * *Factor("time", timeCol->column->unit) * 1000.0, 0.0, 2.0e9)));
        }
        if (temp) {
            s.tempC = tempCol->column->unit == "K" ? *temp - 273.15 : *temp;
        }
        samples.push_back(s);
    }
    if (samples.empty()) {
        error = profile.blocks.empty()
                    ? "no row of the table holds numbers in the profile's columns"
                    : "the profile's blocks hold no rows: the table has " + std::to_string(block) +
                          " block(s) of numbers";
        return std::nullopt;
    }

    const QByteArray sha =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                 QCryptographicHash::Sha256);
    const QByteArray identity = QCryptographicHash::hash(
        sha + QByteArray::fromStdString(ImportProfileToJson(profile)), QCryptographicHash::Sha256);
    RunInfo& info = document.run.summary.info;
    info.uid = QStringLiteral("table-") + QString::fromLatin1(identity.toHex().left(32));
    info.startedUtc = startedUtc.toUTC();
    info.programVersion = QStringLiteral(VELK_VERSION);
    std::string base = fileName;
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) {
        base.erase(dot);
    }
    info.sample = QString::fromStdString(base);
    info.notes = QString::fromStdString("Imported from " + fileName + " with the profile \"" +
                                        profile.name + "\"");
    const bool temps = std::any_of(samples.begin(), samples.end(),
                                   [](const ArchivedSample& s) { return !std::isnan(s.tempC); });
    info.tempSource = temps ? QStringLiteral("typed") : QStringLiteral("none");
    info.originKind = QStringLiteral("table");
    info.originFile = QString::fromStdString(fileName);
    info.originSha256 = QString::fromLatin1(sha.toHex());
    info.originProfile = QString::fromStdString(profile.name);
    document.run.summary.endedUtc = info.startedUtc.addMSecs(samples.back().tMs);
    document.run.summary.endReason = EndReason::Time;
    document.run.summary.sampleCount = static_cast<int>(samples.size());
    return document;
}
