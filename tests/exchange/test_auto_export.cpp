// SPDX-License-Identifier: GPL-3.0-or-later
#include "AutoExport.h"
#include "ExchangeTestSupport.h"

#include <filesystem>

namespace {

class AutoExportTest : public ::testing::Test {
  protected:
    TempDir dir;
    CArchiveStore store;
    RunDocument document;
    qint64 id = 0;

    void SetUp() override {
        ASSERT_TRUE(store.OpenLocal(dir.File("runs.sqlite")));
        id = StoreExampleRun(store);
        QString error;
        document = *LoadRunDocument(store, id, error);
    }
};

// A sample or operator may hold anything; the name must stay one file in the chosen folder.
TEST_F(AutoExportTest, FileNamesFromThePattern) {
    const struct {
        const char* pattern;
        const char* sample;
        const char* want;
    } cases[] = {
        {kDefaultExportPattern, "Paint A, lot 12", "Paint A, lot 12_2026-12-17_ID"},
        {"{sample}_{date}_{id}", "A/B: 3?", "A_B_ 3__2026-12-17_ID"},
        {"{sample}", "..\\..\\etc", "_.._etc"},
        {"{method} v{uid} {time} {operator}", "x",
         "Paint A release v6f1c2a9e-5b7d-4c3e-9a21-0d8e4f6b7a10 093000 Dana"},
        {"{sample}", "", "run"},
        {"{sample}.", "lot 4 ", "lot 4"},
        {"{unknown}_{id}", "x", "{unknown}_ID"},
    };
    for (const auto& c : cases) {
        RunDocument d = document;
        d.run.summary.info.sample = QString::fromUtf8(c.sample);
        std::string want = c.want;
        if (const auto at = want.find("ID"); at != std::string::npos) {
            want.replace(at, 2, std::to_string(id));
        }
        EXPECT_EQ(ExportFileName(c.pattern, d, id), want) << c.pattern << " / " << c.sample;
    }
}

// A folder that cannot be written (a network drive away) gives a warning at once and keeps the
// files; they are written when the folder is back, the oldest first, each whole.
TEST_F(AutoExportTest, UnwritableFolderWarnsAndIsRetried) {
    const std::filesystem::path share = dir.Path() / "share";
    AutoExportSettings settings;
    settings.folder = share.string();
    settings.formats = {ExportFormat::Json, ExportFormat::LimsCsv};
    CAutoExporter exporter;
    std::vector<std::string> warnings = exporter.Export(settings, document, id);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("tried again later"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(share.string()), std::string::npos) << warnings[0];
    EXPECT_EQ(exporter.Pending(), 2u);
    // The run itself is in the archive all the same.
    EXPECT_TRUE(store.LoadRun(id));

    // Still away: still pending, nothing lost.
    EXPECT_EQ(exporter.Retry().size(), 2u);
    EXPECT_EQ(exporter.Pending(), 2u);

    std::filesystem::create_directory(share);
    EXPECT_TRUE(exporter.Retry().empty());
    EXPECT_EQ(exporter.Pending(), 0u);
    const std::string stem = (share / ExportFileName(settings.pattern, document, id)).string();
    EXPECT_EQ(ReadAll(stem + ".json"), RunDocumentToJson(document));
    EXPECT_EQ(ReadAll(stem + ".csv"), FormatLimsCsv({document}));
    // Only the files themselves: no temporary file of an atomic write is left over.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(share),
                            std::filesystem::directory_iterator()),
              2);
}

// A run ending while older files still wait: the next export writes those first.
TEST_F(AutoExportTest, PendingFilesGoOutWithTheNextRun) {
    AutoExportSettings away;
    away.folder = (dir.Path() / "away").string();
    away.formats = {ExportFormat::LimsCsv};
    CAutoExporter exporter;
    EXPECT_EQ(exporter.Export(away, document, id).size(), 1u);
    std::filesystem::create_directory(away.folder);
    RunDocument next = document;
    next.run.summary.info.sample = "next";
    EXPECT_TRUE(exporter.Export(away, next, id + 1).empty());
    EXPECT_EQ(exporter.Pending(), 0u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(away.folder) /
                                        (ExportFileName(away.pattern, document, id) + ".csv")));
}

// A method may ask for formats of its own: they are written beside those of Options, once each.
TEST_F(AutoExportTest, TheMethodAddsItsFormats) {
    ASSERT_TRUE(document.method);
    document.method->exportFormats = {"lims-csv", "json"};
    AutoExportSettings settings;
    settings.folder = dir.Path().string();
    settings.formats = {ExportFormat::Json};
    CAutoExporter exporter;
    EXPECT_TRUE(exporter.Export(settings, document, id).empty());
    const std::string stem = (dir.Path() / ExportFileName(settings.pattern, document, id)).string();
    EXPECT_EQ(ReadAll(stem + ".csv"), FormatLimsCsv({document}));
    EXPECT_EQ(ReadAll(stem + ".json"), RunDocumentToJson(document));
}

TEST_F(AutoExportTest, NoFolderOrNoFormatWritesNothing) {
    CAutoExporter exporter;
    AutoExportSettings settings;
    settings.formats = {ExportFormat::Json};
    EXPECT_TRUE(exporter.Export(settings, document, id).empty());
    settings.folder = dir.Path().string();
    settings.formats.clear();
    EXPECT_TRUE(exporter.Export(settings, document, id).empty());
    EXPECT_EQ(exporter.Pending(), 0u);
}

} // namespace
