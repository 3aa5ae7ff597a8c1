// SPDX-License-Identifier: GPL-3.0-or-later
// Workbooks of other instruments read through import profiles: real XLSX files written by
// libxlsxwriter, and odd or damaged archives made with Qt's zip writer.
#include "ExchangeTestSupport.h"
#include "FileBytes.h"
#include "TableImport.h"
#include "XlsxFixtures.h"

#include <QtGui/private/qzipwriter_p.h>

#include <QBuffer>

#include <cmath>

namespace {

const QDateTime kTaken(QDate(2026, 11, 5), QTime(9, 30), Qt::UTC);

ImportProfile Profile(const std::string& json) {
    ExchangeError error;
    const std::optional<ImportProfile> profile = ImportProfileFromJson(json, error);
    EXPECT_TRUE(profile) << error.Text();
    return profile.value_or(ImportProfile{});
}

std::string LabWorkbookBytes(const TempDir& dir, bool inlineStrings = false) {
    const std::string path = dir.File("lab-c.xlsx").toStdString();
    WriteLabWorkbook(path, inlineStrings);
    return ReadBytes(path);
}

// parts: name and content; an archive as an exporter might write it, or break it.
std::string Zip(const std::vector<std::pair<const char*, std::string>>& parts) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QZipWriter zip(&buffer);
        for (const auto& [name, content] : parts) {
            zip.addFile(QString::fromLatin1(name), QByteArray::fromStdString(content));
        }
        zip.close();
    }
    return buffer.data().toStdString();
}

constexpr const char* kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"
          xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="Data" sheetId="4" r:id="rId7"/><sheet name="Old" sheetId="1" r:id="rId1"/></sheets>
</workbook>)";
constexpr const char* kRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/data.xml"/>
</Relationships>)";

std::string Sheet(const std::string& rows) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           rows + "</sheetData></worksheet>";
}

// Both ways exporters keep strings (a shared table or in the cells): every reading of both
// curves comes in as written; numeric cells are numbers although the profile's decimal mark is
// a comma, the temperature typed as "25,01" is read by that comma.
TEST(XlsxImport, LabWorkbookReadsAsWritten) {
    TempDir dir;
    for (const bool inlineStrings : {false, true}) {
        SCOPED_TRACE(inlineStrings ? "inline strings" : "shared strings");
        const std::string bytes = LabWorkbookBytes(dir, inlineStrings);
        std::string error;
        const std::optional<RunDocument> run =
            ImportTable(bytes, "lab-c.xlsx", kTaken, Profile(LabWorkbookProfile()), error);
        ASSERT_TRUE(run) << error;
        const std::vector<ArchivedSample>& s = run->run.samples;
        ASSERT_EQ(s.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            const LabReading& r = i < 3 ? kLabUp[i] : kLabDown[i - 3];
            SCOPED_TRACE(i);
            EXPECT_EQ(s[i].d, r.d);
            EXPECT_EQ(s[i].tau, r.tau);
            EXPECT_EQ(s[i].ratio, r.tau / r.d);
            EXPECT_EQ(s[i].tMs, static_cast<int>(r.time * 1000));
            EXPECT_EQ(s[i].tempC, r.temperatureC);
        }
        EXPECT_EQ(run->run.summary.info.originFile, "lab-c.xlsx");
        EXPECT_EQ(run->run.summary.info.sample, "lab-c");
        EXPECT_EQ(run->run.summary.info.originSha256.size(), 64);

        const std::optional<RunDocument> down = ImportTable(
            bytes, "lab-c.xlsx", kTaken, Profile(LabWorkbookProfile(R"(, "blocks": [2])")), error);
        ASSERT_TRUE(down) << error;
        ASSERT_EQ(down->run.samples.size(), 3u);
        EXPECT_EQ(down->run.samples[0].d, kLabDown[0].d);
        EXPECT_EQ(down->run.samples[2].tau, kLabDown[2].tau);
    }
}

// The same workbook imported twice is one run in the archive.
TEST(XlsxImport, SameWorkbookTwiceAddsNothing) {
    TempDir dir;
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(dir.File("runs.sqlite")));
    const std::string bytes = LabWorkbookBytes(dir);
    const ImportProfile profile = Profile(LabWorkbookProfile());
    std::string error;
    QString why;
    for (const bool added : {true, false}) {
        const std::optional<RunDocument> run =
            ImportTable(bytes, "lab-c.xlsx", kTaken, profile, error);
        ASSERT_TRUE(run) << error;
        const std::optional<ImportOutcome> outcome = ImportRunDocument(store, *run, why);
        ASSERT_TRUE(outcome) << why.toStdString();
        EXPECT_EQ(outcome->added, added);
    }
    EXPECT_EQ(store.ListRuns()->size(), 1u);
}

// Cells sit where their references put them: the left-out point number and the empty row keep
// their places, text stays text (a decimal-comma cell is not taken for a number by the reader)
// and a boolean reads TRUE.
TEST(XlsxImport, CellsKeepTheirPlacesAndKinds) {
    TempDir dir;
    std::string error;
    const std::optional<TableRows> rows =
        ReadTableRows(LabWorkbookBytes(dir), ImportProfile(), error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->size(), 16u);
    EXPECT_EQ((*rows)[0][1].text, "Paint A, lot 7");
    EXPECT_EQ((*rows)[2][1].text, "TRUE");
    EXPECT_FALSE((*rows)[2][1].number);
    EXPECT_TRUE((*rows)[3].empty());
    const std::vector<TableCell>& second = (*rows)[kLabFirstUpRow]; // row 9 of the sheet
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second[0].text, "");
    EXPECT_EQ(second[1].text, "15");
    EXPECT_TRUE(second[1].number);
    EXPECT_EQ(second[5].text, "25,02");
    EXPECT_FALSE(second[5].number);

    // With '.' as the profile's mark the number cells still read, but the comma text of the
    // mapped temperature column does not: the table is refused with the row, not imported
    // without its temperatures.
    std::string profile = LabWorkbookProfile();
    profile.replace(profile.find(R"("decimal": ",")"), 14, R"("decimal": ".")");
    EXPECT_FALSE(ImportTable(LabWorkbookBytes(dir), "lab-c.xlsx", kTaken, Profile(profile), error));
    EXPECT_NE(error.find("the temperature column holds \"25,0"), std::string::npos) << error;
    EXPECT_NE(error.find("decimal mark '.'"), std::string::npos) << error;
}

// The first sheet is the workbook's first, wherever its part is; without a workbook part the
// usual sheet1 is read. Cells without references follow each other.
TEST(XlsxImport, FirstSheetFromTheWorkbookRelations) {
    const std::string data = Sheet(
        R"(<row r="1"><c t="inlineStr"><is><t>D</t></is></c><c t="inlineStr"><is><t>tau</t></is></c></row>
                 <row r="2"><c><v>10</v></c><c><v>20.5</v></c></row>
                 <row><c><v>100</v></c><c t="str"><f>B2*2</f><v>41</v></c></row>)");
    const std::string decoy =
        Sheet(R"(<row r="1"><c r="A1"><v>7</v></c><c r="B1"><v>8</v></c></row>)");
    const ImportProfile profile =
        Profile(R"({"name": "p", "columns": {"d": {"header": "D"}, "tau": {"header": "tau"}}})");
    std::string error;
    const std::optional<RunDocument> run = ImportTable(Zip({{"[Content_Types].xml", "<Types/>"},
                                                            {"xl/workbook.xml", kWorkbook},
                                                            {"xl/_rels/workbook.xml.rels", kRels},
                                                            {"xl/worksheets/sheet1.xml", decoy},
                                                            {"xl/worksheets/data.xml", data}}),
                                                       "other.xlsx", kTaken, profile, error);
    ASSERT_TRUE(run) << error;
    ASSERT_EQ(run->run.samples.size(), 2u);
    EXPECT_EQ(run->run.samples[0].tau, 20.5);
    EXPECT_EQ(run->run.samples[1].d, 100.0);
    EXPECT_EQ(run->run.samples[1].tau, 41.0);

    const ImportProfile byColumn =
        Profile(R"({"name": "p", "columns": {"d": {"column": 1}, "tau": {"column": 2}}})");
    const std::optional<RunDocument> bare = ImportTable(Zip({{"xl/worksheets/sheet1.xml", decoy}}),
                                                        "bare.xlsx", kTaken, byColumn, error);
    ASSERT_TRUE(bare) << error;
    ASSERT_EQ(bare->run.samples.size(), 1u);
    EXPECT_EQ(bare->run.samples[0].d, 7.0);
}

// A damaged or foreign archive is refused with what is wrong and where, never a crash. The
// file is told a workbook by its first bytes, so a renamed one is read too, and a text table
// named .xlsx is still text.
TEST(XlsxImport, DamagedWorkbooksAreRefusedNamingThePart) {
    TempDir dir;
    const std::string good = LabWorkbookBytes(dir);
    const ImportProfile profile = Profile(LabWorkbookProfile());
    const std::string sheetPart = "xl/worksheets/sheet1.xml";
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"cut in half", good.substr(0, good.size() / 2), "zip archive is damaged or cut short"},
        {"last byte lost", good.substr(0, good.size() - 1), "zip archive is damaged or cut short"},
        {"only the magic", good.substr(0, 4), "zip archive is damaged or cut short"},
        {"another zip", Zip({{"readme.txt", "hello"}}),
         "zip archive without the part " + sheetPart},
        {"sheet cut", Zip({{sheetPart.c_str(), Sheet("<row><c><v>1</v>")}}),
         "part " + sheetPart + " is not well-formed XML"},
        {"workbook not XML",
         Zip({{"xl/workbook.xml", "<workbook><sheets>"},
              {"xl/_rels/workbook.xml.rels", kRels},
              {sheetPart.c_str(), Sheet("")}}),
         "part xl/workbook.xml is not well-formed XML"},
        {"missing first sheet",
         Zip({{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", kRels}}),
         "no part xl/worksheets/data.xml"},
        {"shared string missing",
         Zip({{sheetPart.c_str(), Sheet(R"(<row r="1"><c r="A1" t="s"><v>3</v></c></row>)")}}),
         "cell A1 names shared string 3"},
        {"bad reference", Zip({{sheetPart.c_str(), Sheet(R"(<row><c r="7C"><v>1</v></c></row>)")}}),
         "bad cell reference \"7C\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ImportTable(c.bytes, "lab-c.xlsx", kTaken, profile, error)) << c.what;
        EXPECT_NE(error.find("not a readable XLSX workbook"), std::string::npos)
            << c.what << ": " << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    }
    std::string error;
    EXPECT_TRUE(ImportTable(good, "export.dat", kTaken, profile, error)) << error;
    const ImportProfile csv =
        Profile(R"({"name": "p", "columns": {"d": {"column": 1}, "tau": {"column": 2}}})");
    EXPECT_TRUE(ImportTable("1,2\n3,4\n", "looks.xlsx", kTaken, csv, error)) << error;
}

} // namespace
