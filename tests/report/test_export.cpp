// SPDX-License-Identifier: GPL-3.0-or-later
#include "Export.h"
#include "ToolProcess.h"
#include "VelkDoc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// A loop of a run just recorded, with a point at rest (D = 0: not fitted) and details whose text
// needs quoting.
ReportModel LoopRun() {
    ReportModel run;
    run.sample = "Paste Ä-7";
    run.operatorName = "J. Doe";
    run.notes = "batch 3, \"fresh\"\nsecond line";
    run.dateTime = "2026-12-17 10:30";
    run.programVersion = "1.0.0";
    run.settings = RunSettings{};
    run.settings->m_head = 1;
    run.endReason = "the set time T0 + T1 + T2 ran out";
    run.d = {0.0};
    run.tau = {4.5};
    for (int i = 1; i <= 6; ++i) {
        run.d.push_back(12.5 * i);
        run.tau.push_back(5.0 + 0.1 * i + 1.0 / 3.0);
    }
    for (int i = 5; i >= 1; --i) {
        run.d.push_back(12.5 * i);
        run.tau.push_back(4.0 + 0.1 * i);
    }
    return run;
}

// The workbook's sheets as openpyxl reads them (read_xlsx.py); false when it cannot.
class Export : public ToolTest {
  protected:
    bool ReadXlsx(const fs::path& path, std::string& out) {
        const std::string command = std::string(VELK_PYTHON3) + " " + VELK_READ_XLSX + " " +
                                    path.string() + " >" + (dir / "out").string() + " 2>&1";
        const int status = std::system(command.c_str());
        out = ReadBytes(dir / "out");
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// Both detail choices must open again with the very same numbers: a rounded or shifted column
// would silently change a re-analysed run.
TEST_F(Export, CsvRoundTripsThroughOpenWithEitherDetailsChoice) {
    const ReportModel run = LoopRun();
    for (const CsvDetails details : {CsvDetails::SeparateFile, CsvDetails::CommentLines}) {
        const fs::path path = dir / "run.csv";
        std::string error;
        ASSERT_TRUE(WriteCsv(run, details, path, error)) << error;
        auto doc = std::make_unique<CVelkDoc>();
        ASSERT_TRUE(doc->OnOpenDocument(path, &error)) << error;
        ASSERT_EQ(doc->m_count, static_cast<int>(run.d.size()));
        for (int i = 0; i < doc->m_count; ++i) {
            EXPECT_EQ(doc->m_d[i], run.d[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(doc->m_tau[i], run.tau[static_cast<std::size_t>(i)]) << i;
        }
        const std::string text = ReadBytes(path);
        const bool separate = details == CsvDetails::SeparateFile;
        EXPECT_EQ(fs::exists(dir / "run.details.csv"), separate);
        EXPECT_EQ(text.starts_with("# Sample: Paste Ä-7\r\n"), !separate);
        fs::remove_all(dir / "run.details.csv");
    }
}

// The rows spreadsheets see: units in the header, segments split at the largest D, the turn and
// the unfitted point at rest marked; the notes quoted so their comma and quote stay in one cell.
TEST_F(Export, CsvColumnsAndDetailsFile) {
    const fs::path path = dir / "run.csv";
    std::string error;
    ASSERT_TRUE(WriteCsv(LoopRun(), CsvDetails::SeparateFile, path, error)) << error;
    std::istringstream lines(ReadBytes(path));
    std::string header, rest, line;
    std::getline(lines, header);
    EXPECT_EQ(header, "t [s],D [1/s],tau [Pa],tau/D [Pa s],segment,flags\r");
    std::getline(lines, line);
    EXPECT_EQ(line, "0,0,4.5,inf,up,not-fitted\r");
    for (int i = 0; i < 6; ++i) {
        std::getline(lines, line);
    }
    EXPECT_EQ(line.substr(0, 8), "1.8,75,5");
    EXPECT_TRUE(line.ends_with(",up,turn\r")) << line;
    std::getline(lines, line);
    EXPECT_EQ(line, "2.1,62.5,4.5,0.072,down,\r");

    const std::string details = ReadBytes(dir / "run.details.csv");
    EXPECT_TRUE(details.starts_with("key,value\r\nSample,Paste Ä-7\r\n")) << details;
    EXPECT_NE(details.find("Notes,\"batch 3, \"\"fresh\"\"\nsecond line\"\r\n"), std::string::npos)
        << details;
    EXPECT_NE(details.find("Head,ME-30\r\n"), std::string::npos);
}

// An export in the units the operator chose names them in its header and gives tau and tau/D
// in them; the spreadsheet gets the same header, a column each. Open reads such a file back in
// SI, so a re-analysed export never takes dyn/cm² for Pa.
TEST_F(Export, ExportsInOtherUnitsNameThemAndOpenReadsThemBackInSi) {
    ReportModel run = LoopRun();
    run.units = {ViscosityUnit::Centipoise, StressUnit::DynePerSquareCentimetre};
    const fs::path path = dir / "run.csv";
    std::string error;
    ASSERT_TRUE(WriteCsv(run, CsvDetails::CommentLines, path, error)) << error;
    const std::string text = ReadBytes(path);
    EXPECT_NE(text.find("\r\nt [s],D [1/s],tau [dyn/cm2],tau/D [cP],segment,flags\r\n0,0,45,inf,"
                        "up,not-fitted\r\n"),
              std::string::npos)
        << text;
    // 62.5 1/s and 4.5 Pa: 45 dyn/cm², 72 cP.
    EXPECT_NE(text.find("\r\n2.1,62.5,45,72,down,\r\n"), std::string::npos) << text;
    auto doc = std::make_unique<CVelkDoc>();
    ASSERT_TRUE(doc->OnOpenDocument(path, &error)) << error;
    ASSERT_EQ(doc->m_count, static_cast<int>(run.d.size()));
    for (int i = 0; i < doc->m_count; ++i) {
        EXPECT_EQ(doc->m_d[i], run.d[static_cast<std::size_t>(i)]) << i;
        EXPECT_NEAR(doc->m_tau[i], run.tau[static_cast<std::size_t>(i)], 1e-14) << i;
    }

    run.units = {ViscosityUnit::MilliPascalSecond, StressUnit::PoundPer100SquareFeet};
    const fs::path book = dir / "run.xlsx";
    ASSERT_TRUE(WriteXlsx(run, book, error)) << error;
    std::string out;
    ASSERT_TRUE(ReadXlsx(book, out)) << out;
    EXPECT_NE(out.find("t [s]\tD [1/s]\ttau [lb/100ft2]\ttau/D [mPa s]\tsegment\tflags\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\t62.5\t" + std::to_string(4.5 / 0.47880259).substr(0, 6)),
              std::string::npos)
        << out;
}

// Open takes the export by its header and nothing that merely looks like it: a refused file
// must leave the document as it was, as for any bad data file.
TEST_F(Export, OpenRefusesWhatIsNotTheExport) {
    const struct {
        const char* name;
        const char* text;
        const char* message;
    } rows[] = {
        {"comment only", "# Sample: x\r\n1,2\r\n", "line 2 is not the header"},
        {"other header", "t,D,tau,ratio,segment,flags\r\n0,1,2,2,up,\r\n", "line 1 is not two"},
        {"short row", "t [s],D [1/s],tau [Pa],tau/D [Pa s],segment,flags\r\n0,1,2,2,up\r\n",
         "line 2 is not a row"},
        {"long row", "t [s],D [1/s],tau [Pa],tau/D [Pa s],segment,flags\r\n0,1,2,2,up,,x\r\n",
         "line 2 is not a row"},
        {"text for D", "t [s],D [1/s],tau [Pa],tau/D [Pa s],segment,flags\r\n0,D,2,2,up,\r\n",
         "line 2 is not a row"},
        {"row without its temperature",
         "t [s],D [1/s],tau [Pa],tau/D [Pa s],segment,flags,T [\u00b0C]\r\n0,1,2,2,up,\r\n",
         "line 2 is not a row"},
    };
    for (const auto& row : rows) {
        const fs::path path = dir / "in.csv";
        std::ofstream(path, std::ios::binary) << row.text;
        auto doc = std::make_unique<CVelkDoc>();
        doc->m_count = 1;
        std::string error;
        EXPECT_FALSE(doc->OnOpenDocument(path, &error)) << row.name;
        EXPECT_NE(error.find(row.message), std::string::npos) << row.name << ": " << error;
        EXPECT_EQ(doc->m_count, 1) << row.name;
    }
}

// Another library reads the workbook back: both sheets, numbers as numbers (not text), and the
// cells a number cannot hold (tau/D at D = 0) left empty rather than breaking the file.
TEST_F(Export, XlsxHasDataAndDetailsSheetsReadByAnotherLibrary) {
    const ReportModel run = LoopRun();
    const fs::path path = dir / "run.xlsx";
    std::string error;
    ASSERT_TRUE(WriteXlsx(run, path, error)) << error;
    std::string out;
    ASSERT_TRUE(ReadXlsx(path, out)) << out;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "[Data]");
    std::getline(lines, line);
    EXPECT_EQ(line, "t [s]\tD [1/s]\ttau [Pa]\ttau/D [Pa s]\tsegment\tflags");
    std::getline(lines, line);
    EXPECT_EQ(line, "0.0\t0.0\t4.5\t\tup\tnot-fitted");
    for (std::size_t i = 1; i < run.d.size(); ++i) {
        std::getline(lines, line);
        std::istringstream cells(line);
        std::string t, d, tau;
        std::getline(cells, t, '\t');
        std::getline(cells, d, '\t');
        std::getline(cells, tau, '\t');
        EXPECT_EQ(std::stod(d), run.d[i]) << line;
        EXPECT_EQ(std::stod(tau), run.tau[i]) << line;
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "[Details]");
    std::getline(lines, line);
    EXPECT_EQ(line, "key\tvalue\tunit");
    std::getline(lines, line);
    EXPECT_EQ(line, "Sample\tPaste Ä-7\t");
    EXPECT_NE(out.find("Notes\tbatch 3, \"fresh\"\nsecond line"), std::string::npos) << out;
    // The settings and counts are numbers a spreadsheet can compute with, each with its unit; they
    // were text such as "1 min, 0 min, 0 min".
    for (const char* row : {"\nT0\t1.0\tmin\n", "\nT1\t0.0\tmin\n", "\nT2\t0.0\tmin\n",
                            "\nThreshold D\t1.0\t%\n", "\nPoints\t12.0\t\n"}) {
        EXPECT_NE(out.find(row), std::string::npos) << row << " in " << out;
    }
    EXPECT_EQ(out.find("[Results]"), std::string::npos) << "a run without a method has no results";
}

// The lab files the method's results from the workbook: each with its limits and pass or fail as
// numbers and words, a result that could not be computed with its reason, and the verdict.
TEST_F(Export, XlsxResultsSheetCarriesTheMethodsResultsAndVerdict) {
    ReportModel run = LoopRun();
    ReportModel::MethodBlock method;
    method.name = "Paste release";
    method.version = 3;
    method.pass = false;
    method.results = {
        {"eta_50", ResultType::ViscosityAt, 412.5, "mPa·s", 380.0, 450.0, true, ""},
        {"tau_5", ResultType::StressAt, 5.25, "Pa", std::nullopt, 5.0, false, ""},
        {"loop", ResultType::LoopAreaPercent, std::nullopt, "%", std::nullopt, 15.0, false,
         "no loop: no down-curve"},
    };
    run.method = method;
    const fs::path path = dir / "results.xlsx";
    std::string error;
    ASSERT_TRUE(WriteXlsx(run, path, error)) << error;
    std::string out;
    ASSERT_TRUE(ReadXlsx(path, out)) << out;
    const std::size_t at = out.find("[Results]\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at), "[Results]\n"
                              "result\tvalue\tunit\tlow\thigh\tpass\treason\n"
                              "eta_50\t412.5\tmPa·s\t380.0\t450.0\tPASS\t\n"
                              "tau_5\t5.25\tPa\t\t5.0\tFAIL\t\n"
                              "loop\t\t%\t\t15.0\tFAIL\tno loop: no down-curve\n"
                              "\t\t\t\t\t\t\n"
                              "method\tPaste release\t\t\t\t\t\n"
                              "version\t3.0\t\t\t\t\t\n"
                              "verdict\tFAIL\t\t\t\t\t\n");
}

// A cell holds 32,767 characters: longer notes were dropped from the workbook while the export
// reported success. They go on in the rows below, every character kept (Ä counts as one), and
// each out-of-range reading carries its flag in the Data sheet as in the CSV.
TEST_F(Export, XlsxKeepsNotesLongerThanACellAndTheOutOfRangeFlags) {
    ReportModel run = LoopRun();
    run.notes.clear();
    for (int i = 0; run.notes.size() < 80000; ++i) {
        run.notes += "Ä" + std::to_string(i) + " ";
    }
    run.flags.assign(run.d.size(), 0);
    run.flags[2] = 1;
    run.flags[9] = 2;
    const fs::path path = dir / "long.xlsx";
    std::string error;
    ASSERT_TRUE(WriteXlsx(run, path, error)) << error;
    std::string out;
    ASSERT_TRUE(ReadXlsx(path, out)) << out;
    std::string notes;
    std::istringstream lines(out);
    int pieces = 0;
    for (std::string line; std::getline(lines, line);) {
        for (const char* label : {"Notes\t", "Notes (continued)\t"}) {
            if (line.starts_with(label)) {
                // The value's cell only: the unit's empty cell follows it.
                const std::string rest = line.substr(std::string(label).size());
                notes += rest.substr(0, rest.find('\t'));
                ++pieces;
            }
        }
    }
    EXPECT_EQ(pieces, 3); // 80,000 bytes of notes are more than two cells of characters
    EXPECT_EQ(notes, run.notes);
    EXPECT_NE(out.find("\tup\ttau-out-of-range not-fitted\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\tdown\td-out-of-range not-fitted\n"), std::string::npos) << out;
}

// A failed export must leave an existing file as it was.
TEST_F(Export, FailedWriteLeavesNoFile) {
    std::string error;
    EXPECT_FALSE(WriteXlsx(LoopRun(), dir / "missing" / "run.xlsx", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(WriteCsv(LoopRun(), CsvDetails::CommentLines, dir / "missing" / "run.csv", error));
}

} // namespace
