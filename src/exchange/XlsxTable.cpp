// SPDX-License-Identifier: GPL-3.0-or-later
#include "XlsxTable.h"

#include <QBuffer>
#include <QDir>
#include <QXmlStreamReader>
#include <QtGui/private/qzipreader_p.h>

#include <map>

namespace {

// A part larger than this is no instrument's export but a damaged or hostile archive; refused
// before it is inflated.
constexpr qint64 kMaxPartBytes = qint64(256) << 20;
// A sheet's own limits (XFD1048576).
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

class Workbook {
  public:
    explicit Workbook(const std::string& bytes)
        : m_bytes(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))),
          m_buffer(&m_bytes) {
        m_buffer.open(QIODevice::ReadOnly);
        m_zip.emplace(&m_buffer);
        if (m_zip->status() == QZipReader::NoError) {
            for (const QZipReader::FileInfo& info : m_zip->fileInfoList()) {
                if (info.isFile) {
                    m_sizes[info.filePath] = info.size;
                }
            }
        }
    }

    bool Readable() const { return !m_sizes.empty(); }
    bool Has(const QString& part) const { return m_sizes.count(part) != 0; }

    std::optional<QByteArray> Part(const QString& part, std::string& error) const {
        const auto at = m_sizes.find(part);
        if (at == m_sizes.end()) {
            error = "it has no part " + part.toStdString();
            return std::nullopt;
        }
        if (at->second > kMaxPartBytes) {
            error = "its part " + part.toStdString() + " is too large (" +
                    std::to_string(at->second) + " bytes)";
            return std::nullopt;
        }
        QByteArray data = m_zip->fileData(part);
        if (data.size() != at->second) {
            error = "its part " + part.toStdString() + " is damaged";
            return std::nullopt;
        }
        return data;
    }

  private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    std::optional<QZipReader> m_zip;
    std::map<QString, qint64> m_sizes;
};

std::string XmlFault(const QString& part, const QXmlStreamReader& xml) {
    return "its part " + part.toStdString() + " is not well-formed XML (line " +
           std::to_string(xml.lineNumber()) + ": " + xml.errorString().toStdString() + ")";
}

// The text of a string item (<si>, <is>): its <t> runs, without phonetic guides (<rPh>), which
// repeat the text in another script. The reader stands on the item's start and ends on its end.
QString ItemText(QXmlStreamReader& xml) {
    QString text;
    const QString item = xml.name().toString();
    int phonetic = 0;
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh")) {
                ++phonetic;
            } else if (xml.name() == QLatin1String("t") && phonetic == 0) {
                text += xml.readElementText();
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("rPh")) {
                --phonetic;
            } else if (xml.name() == item) {
                break;
            }
        }
    }
    return text;
}

// The worksheet and shared-strings parts of the workbook's first sheet, from its relations;
// empty strings where the workbook does not say.
struct SheetParts {
    QString sheet;
    QString strings;
};

std::optional<SheetParts> FindParts(const Workbook& book, std::string& error) {
    SheetParts parts;
    const QString workbookPart = QStringLiteral("xl/workbook.xml");
    const QString relsPart = QStringLiteral("xl/_rels/workbook.xml.rels");
    if (!book.Has(workbookPart) || !book.Has(relsPart)) {
        return parts;
    }
    const std::optional<QByteArray> workbook = book.Part(workbookPart, error);
    const std::optional<QByteArray> rels = workbook ? book.Part(relsPart, error) : std::nullopt;
    if (!rels) {
        return std::nullopt;
    }
    QString firstId;
    QXmlStreamReader xml(*workbook);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("sheet") && firstId.isEmpty()) {
            // r:id, in whichever namespace the relationships are written (transitional or strict).
            for (const QXmlStreamAttribute& a : xml.attributes()) {
                if (a.name() == QLatin1String("id") && !a.namespaceUri().isEmpty()) {
                    firstId = a.value().toString();
                }
            }
        }
    }
    if (xml.hasError()) {
        error = XmlFault(workbookPart, xml);
        return std::nullopt;
    }
    QXmlStreamReader relations(*rels);
    while (!relations.atEnd()) {
        relations.readNext();
        if (!relations.isStartElement() || relations.name() != QLatin1String("Relationship")) {
            continue;
        }
        const QXmlStreamAttributes a = relations.attributes();
        QString target = a.value(QLatin1String("Target")).toString();
        // Targets are relative to xl/, or absolute in the package.
        target = target.startsWith(QLatin1Char('/'))
                     ? target.mid(1)
                     : QDir::cleanPath(QStringLiteral("xl/") + target);
        if (!firstId.isEmpty() && a.value(QLatin1String("Id")) == firstId) {
            parts.sheet = target;
        } else if (a.value(QLatin1String("Type")).endsWith(QLatin1String("/sharedStrings"))) {
            parts.strings = target;
        }
    }
    if (relations.hasError()) {
        error = XmlFault(relsPart, relations);
        return std::nullopt;
    }
    return parts;
}

std::optional<std::vector<QString>> ReadSharedStrings(const Workbook& book, const QString& part,
                                                      std::string& error) {
    std::vector<QString> strings;
    if (!book.Has(part)) {
        return strings;
    }
    const std::optional<QByteArray> data = book.Part(part, error);
    if (!data) {
        return std::nullopt;
    }
    QXmlStreamReader xml(*data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("si")) {
            strings.push_back(ItemText(xml));
        }
    }
    if (xml.hasError()) {
        error = XmlFault(part, xml);
        return std::nullopt;
    }
    return strings;
}

// "C7": column 2 and row 6, from 0; false for what is no cell reference.
bool ParseReference(QStringView ref, int& column, int& row) {
    qsizetype i = 0;
    int c = 0;
    while (i < ref.size() && ref[i] >= QLatin1Char('A') && ref[i] <= QLatin1Char('Z') &&
           c <= kMaxColumns) {
        c = c * 26 + (ref[i].unicode() - 'A' + 1);
        ++i;
    }
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    if (i == 0 || !ok || c > kMaxColumns || r < 1 || r > kMaxRows) {
        return false;
    }
    column = c - 1;
    row = r - 1;
    return true;
}

// The cell the reader stands on (<c>), read to its end.
std::optional<TableCell> ReadCell(QXmlStreamReader& xml, const std::vector<QString>& strings,
                                  const QString& ref, std::string& error) {
    const QString type = xml.attributes().value(QLatin1String("t")).toString();
    QString value;
    bool inlineText = false;
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::Invalid) {
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("v")) {
                value = xml.readElementText();
            } else if (xml.name() == QLatin1String("is")) {
                value = ItemText(xml);
                inlineText = true;
            } else {
                xml.skipCurrentElement(); // a formula: its cached value is what was exported
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("c")) {
            break;
        }
    }
    TableCell cell;
    if (type == QLatin1String("s")) {
        bool ok = false;
        const qsizetype index = value.trimmed().toLongLong(&ok);
        if (!ok || index < 0 || index >= static_cast<qsizetype>(strings.size())) {
            error = "its cell " + ref.toStdString() + " names shared string " +
                    value.toStdString() + ", which the workbook has not";
            return std::nullopt;
        }
        cell.text = strings[static_cast<std::size_t>(index)].toStdString();
    } else if (type == QLatin1String("b")) {
        cell.text = value.trimmed() == QLatin1String("1") ? "TRUE" : "FALSE";
    } else {
        cell.text = value.toStdString();
        // Numbers are the default type; an inline string, a formula's text, an error value
        // (#N/A) or an ISO date is text.
        cell.number =
            (type.isEmpty() || type == QLatin1String("n")) && !inlineText && !value.isEmpty();
    }
    return cell;
}

std::optional<TableRows> ReadSheet(const Workbook& book, const QString& part,
                                   const std::vector<QString>& strings, std::string& error) {
    const std::optional<QByteArray> data = book.Part(part, error);
    if (!data) {
        return std::nullopt;
    }
    TableRows rows;
    int row = -1;
    int column = -1;
    QXmlStreamReader xml(*data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("row")) {
            bool ok = false;
            const int r = xml.attributes().value(QLatin1String("r")).toInt(&ok);
            row = ok ? r - 1 : row + 1;
            column = -1;
            if (row < 0 || row >= kMaxRows) {
                error = "its part " + part.toStdString() + " has a row out of the sheet (" +
                        std::to_string(row + 1) + ")";
                return std::nullopt;
            }
        } else if (xml.name() == QLatin1String("c")) {
            const QString ref = xml.attributes().value(QLatin1String("r")).toString();
            int cellRow = row;
            if (ref.isEmpty()) {
                ++column;
            } else if (!ParseReference(ref, column, cellRow)) {
                error = "its part " + part.toStdString() + " has a bad cell reference \"" +
                        ref.toStdString() + "\"";
                return std::nullopt;
            }
            row = std::max(row, cellRow);
            if (column >= kMaxColumns || row < 0) {
                error = "its part " + part.toStdString() + " has a cell out of the sheet";
                return std::nullopt;
            }
            std::optional<TableCell> cell =
                ReadCell(xml, strings, ref.isEmpty() ? QStringLiteral("?") : ref, error);
            if (!cell) {
                return std::nullopt;
            }
            if (cell->text.empty()) {
                continue;
            }
            if (rows.size() <= static_cast<std::size_t>(cellRow)) {
                rows.resize(static_cast<std::size_t>(cellRow) + 1);
            }
            std::vector<TableCell>& cells = rows[static_cast<std::size_t>(cellRow)];
            if (cells.size() <= static_cast<std::size_t>(column)) {
                cells.resize(static_cast<std::size_t>(column) + 1);
            }
            cells[static_cast<std::size_t>(column)] = std::move(*cell);
        }
    }
    if (xml.hasError()) {
        error = XmlFault(part, xml);
        return std::nullopt;
    }
    return rows;
}

} // namespace

bool IsZipArchive(const std::string& bytes) {
    return bytes.compare(0, 4, "PK\x03\x04", 4) == 0;
}

std::optional<TableRows> ReadXlsxFirstSheet(const std::string& bytes, std::string& error) {
    const Workbook book(bytes);
    if (!book.Readable()) {
        error = "its zip archive is damaged or cut short";
        return std::nullopt;
    }
    const std::optional<SheetParts> parts = FindParts(book, error);
    if (!parts) {
        return std::nullopt;
    }
    QString sheet = parts->sheet;
    if (sheet.isEmpty() || !book.Has(sheet)) {
        sheet = QStringLiteral("xl/worksheets/sheet1.xml");
        if (!book.Has(sheet)) {
            error = parts->sheet.isEmpty()
                        ? "it is a zip archive without the part " + sheet.toStdString()
                        : "it has no part " + parts->sheet.toStdString() +
                              ", its first sheet, nor " + sheet.toStdString();
            return std::nullopt;
        }
    }
    const std::optional<std::vector<QString>> strings = ReadSharedStrings(
        book, parts->strings.isEmpty() ? QStringLiteral("xl/sharedStrings.xml") : parts->strings,
        error);
    if (!strings) {
        return std::nullopt;
    }
    return ReadSheet(book, sheet, *strings, error);
}
