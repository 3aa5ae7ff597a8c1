// SPDX-License-Identifier: GPL-3.0-or-later
// libxlsxwriter is looked up at the first export, not linked: a name that no longer finds the
// library on one of the platforms would only show when a lab exports. The workbook is read back
// by the program's own import, so this runs under wine too.
#include "Export.h"
#include "XlsxTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(XlsxWriter, LibraryIsFoundAndItsWorkbookReadsBack) {
    ReportModel run;
    run.sample = "Paste 7";
    run.d = {0.0, 12.5, 25.0};
    run.tau = {4.5, 5.5, 6.25};
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "velk-test-xlsx-writer.xlsx";
    std::string error;
    ASSERT_TRUE(WriteXlsx(run, path.string(), error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    in.close();
    std::filesystem::remove(path);
    ASSERT_TRUE(IsZipArchive(bytes));
    const std::optional<TableRows> rows = ReadXlsxFirstSheet(bytes, error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->size(), 4U) << "a header and three points";
    EXPECT_EQ((*rows)[0][1].text, "D [1/s]");
    ASSERT_GE((*rows)[3].size(), 3U);
    EXPECT_TRUE((*rows)[3][2].number);
    EXPECT_DOUBLE_EQ(std::stod((*rows)[3][2].text), 6.25);
}

} // namespace
