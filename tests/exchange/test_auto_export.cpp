// SPDX-License-Identifier: GPL-3.0-or-later
#include "AutoExport.h"
#include "ExchangeTestSupport.h"
#include "FileBytes.h"

#include <nlohmann/json.hpp>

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

    // Waiting files are made again from this archive.
    ExportRunSource Source() {
        return [this](const std::string& uid, bool& gone, std::string& error) {
            return LoadExportRun(store, uid, gone, error);
        };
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
    CAutoExporter exporter(Source());
    std::vector<std::string> warnings = exporter.Export(settings, document, id);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("could not be written"), std::string::npos) << warnings[0];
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
    CAutoExporter exporter(Source());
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
    CAutoExporter exporter(Source());
    EXPECT_TRUE(exporter.Export(settings, document, id).empty());
    const std::string stem = (dir.Path() / ExportFileName(settings.pattern, document, id)).string();
    EXPECT_EQ(ReadAll(stem + ".csv"), FormatLimsCsv({document}));
    EXPECT_EQ(ReadAll(stem + ".json"), RunDocumentToJson(document));
}

TEST_F(AutoExportTest, NoFolderOrNoFormatWritesNothing) {
    CAutoExporter exporter(Source());
    AutoExportSettings settings;
    settings.formats = {ExportFormat::Json};
    EXPECT_TRUE(exporter.Export(settings, document, id).empty());
    settings.folder = dir.Path().string();
    settings.formats.clear();
    EXPECT_TRUE(exporter.Export(settings, document, id).empty());
    EXPECT_EQ(exporter.Pending(), 0u);
}

// Files that could not be written are still owed after Velk is closed: a new exporter over the
// same state file writes them once the folder is back, once each, made from the archive as it
// is then (a correction made meanwhile goes out), and the list is empty afterwards.
TEST_F(AutoExportTest, PendingExportsSurviveARestart) {
    const std::filesystem::path share = dir.Path() / "share";
    const std::string state = (dir.Path() / "state" / "pending-exports.json").string();
    AutoExportSettings settings;
    settings.folder = share.string();
    settings.formats = {ExportFormat::Json, ExportFormat::LimsCsv};
    {
        CAutoExporter first(Source(), state);
        EXPECT_EQ(first.Export(settings, document, id).size(), 2u);
        // The same run exported again while waiting is still one file each.
        EXPECT_EQ(first.Export(settings, document, id).size(), 2u);
        EXPECT_EQ(first.Pending(), 2u);
    }
    const nlohmann::json listed = nlohmann::json::parse(ReadAll(state));
    ASSERT_EQ(listed["pending"].size(), 2u);
    EXPECT_EQ(listed["pending"][0]["uid"], kExampleRunUid);
    EXPECT_EQ(listed["pending"][1]["format"], "lims-csv");
    EXPECT_EQ(ReadAll(state).find("readings"), std::string::npos) << "names the run, not its bytes";

    ASSERT_TRUE(store.UpdateRunDetails(kExampleRunUid, "Paint A, lot 12b", "Dana", "",
                                       {"Dana", "lot number corrected"}));
    // The archive is read only when a file can be written, and once for both files of a run.
    int reads = 0;
    CAutoExporter second(
        [&](const std::string& uid, bool& gone, std::string& error) {
            ++reads;
            return LoadExportRun(store, uid, gone, error);
        },
        state);
    EXPECT_TRUE(second.LoadProblem().empty()) << second.LoadProblem();
    EXPECT_EQ(second.Pending(), 2u);
    EXPECT_EQ(second.Retry().size(), 2u) << "the folder is still away";
    EXPECT_EQ(reads, 0);
    std::filesystem::create_directory(share);
    EXPECT_TRUE(second.Retry().empty());
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(second.Pending(), 0u);
    EXPECT_TRUE(second.Retry().empty());

    const std::string stem = (share / ExportFileName(settings.pattern, document, id)).string();
    QString why;
    const std::optional<RunDocument> now = LoadRunDocument(store, id, why);
    ASSERT_TRUE(now) << why.toStdString();
    EXPECT_EQ(now->run.summary.info.sample, "Paint A, lot 12b");
    EXPECT_EQ(ReadAll(stem + ".json"), RunDocumentToJson(*now));
    EXPECT_EQ(ReadAll(stem + ".csv"), FormatLimsCsv({*now}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(share),
                            std::filesystem::directory_iterator()),
              2);
    CAutoExporter third(Source(), state);
    EXPECT_EQ(third.Pending(), 0u);
}

// Two windows on one archive share its list of waiting files. Each wrote the whole list from
// memory, so the later one dropped the other's waiting files, which were then never written.
TEST_F(AutoExportTest, TwoExportersOnOneListKeepEachOthersFiles) {
    const std::string state = dir.File("pending-exports.json").toStdString();
    const auto waiting = [&] {
        std::vector<std::string> paths;
        const nlohmann::json listed = nlohmann::json::parse(ReadAll(state));
        for (const auto& e : listed["pending"]) {
            paths.push_back(std::filesystem::path(e["path"].get<std::string>())
                                .parent_path()
                                .filename()
                                .string());
        }
        return paths;
    };
    AutoExportSettings a;
    a.folder = (dir.Path() / "lims-a").string();
    a.formats = {ExportFormat::Json};
    AutoExportSettings b = a;
    b.folder = (dir.Path() / "lims-b").string();
    CAutoExporter first(Source(), state);
    CAutoExporter second(Source(), state);

    EXPECT_EQ(first.Export(a, document, id).size(), 1u);
    EXPECT_EQ(second.Export(b, document, id).size(), 1u);
    EXPECT_EQ(waiting(), (std::vector<std::string>{"lims-a", "lims-b"}));

    std::filesystem::create_directory(a.folder);
    EXPECT_TRUE(first.Retry().empty());
    EXPECT_EQ(waiting(), std::vector<std::string>{"lims-b"}) << "the other's file still waits";
    EXPECT_EQ(CAutoExporter(Source(), state).Pending(), 1u) << "and survives a restart";

    std::filesystem::create_directory(b.folder);
    EXPECT_TRUE(second.Retry().empty());
    EXPECT_TRUE(waiting().empty());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(b.folder) /
                                        (ExportFileName(b.pattern, document, id) + ".json")));
}

// A state file that cannot be read (cut short, edited by hand, another program's) is said so
// and replaced by a sound one; the exporter goes on working.
TEST_F(AutoExportTest, CorruptStateFileIsReportedAndReplaced) {
    const std::string state = dir.File("pending-exports.json").toStdString();
    const char* contents[] = {
        "",
        "{\"pending\": [{\"uid\": \"x\", \"format\": \"json\", \"path\": \"/tmp/a",
        "[]",
        R"({"pending": {"uid": "x"}})",
        R"({"pending": [{"uid": "x", "format": "pdf", "path": "/tmp/a.pdf"}]})",
        R"({"pending": [{"uid": "x", "format": "json"}]})",
        "\x89PNG\r\n\x1A\n\0\0",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        WriteBytes(state, content);
        CAutoExporter exporter(Source(), state);
        EXPECT_NE(exporter.LoadProblem().find(state + ", could not be read"), std::string::npos)
            << exporter.LoadProblem();
        EXPECT_EQ(exporter.Pending(), 0u);
        EXPECT_EQ(nlohmann::json::parse(ReadAll(state)),
                  nlohmann::json::parse(R"({"pending": []})"));
        AutoExportSettings away;
        away.folder = (dir.Path() / "away").string();
        away.formats = {ExportFormat::Json};
        EXPECT_EQ(exporter.Export(away, document, id).size(), 1u);
        EXPECT_EQ(CAutoExporter(Source(), state).Pending(), 1u);
    }
}

// A waiting file whose run has left the archive is dropped with a word, not retried forever.
TEST_F(AutoExportTest, WaitingFileOfAVanishedRunIsDropped) {
    const std::string state = dir.File("pending-exports.json").toStdString();
    WriteBytes(state, R"({"pending": [{"uid": "no-such-run", "format": "json",
                                       "path": ")" +
                          (dir.Path() / "x.json").string() + R"("}]})");
    CAutoExporter exporter(Source(), state);
    ASSERT_EQ(exporter.Pending(), 1u);
    const std::vector<std::string> warnings = exporter.Retry();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("dropped"), std::string::npos) << warnings[0];
    EXPECT_EQ(exporter.Pending(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "x.json"));
    EXPECT_EQ(CAutoExporter(Source(), state).Pending(), 0u);
}

} // namespace
