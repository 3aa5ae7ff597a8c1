// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExchangeTestSupport.h"
#include "ToolProcess.h"
#include "XlsxFixtures.h"

#include <nlohmann/json.hpp>

namespace {

// velk-runs moving a run between archives as a script does: export, import, import again.
class VelkRunsExchangeTest : public ToolTest {
  protected:
    std::string source = (dir / "source.sqlite").string();
    std::string target = (dir / "target.sqlite").string();
    qint64 id = 0;

    void SetUp() override {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(QString::fromStdString(source)));
        id = StoreExampleRun(store);
    }

    Outcome Runs(const std::string& args) { return RunProgram(VELK_RUNS_PATH, args); }
};

// Guards the whole command-line path: the exported file is the document, it imports into a
// new archive (made for it) with the same readings, and a second import adds nothing.
TEST_F(VelkRunsExchangeTest, ExportThenImportTwice) {
    const std::string json = (dir / "run.json").string();
    Outcome o = Runs("--archive " + source + " export " + std::to_string(id) +
                     " --format json --out " + json);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const nlohmann::json document = nlohmann::json::parse(ReadAll(json));
    EXPECT_EQ(document["uid"], kExampleRunUid);
    EXPECT_EQ(document["readings"].size(), static_cast<std::size_t>(kExampleReadings));

    o = Runs("--archive " + target + " import " + json);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "1\tadded\n");
    o = Runs("--archive " + target + " import " + json);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "1\tpresent\n");

    CArchiveStore a, b;
    ASSERT_TRUE(a.OpenLocal(QString::fromStdString(source)));
    ASSERT_TRUE(b.OpenLocal(QString::fromStdString(target)));
    EXPECT_EQ(b.ListRuns()->size(), 1u);
    const RunData want = *a.LoadRun(id);
    const RunData got = *b.LoadRun(1);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    for (std::size_t i = 0; i < want.samples.size(); ++i) {
        ExpectSameSample(got.samples[i], want.samples[i]);
    }
}

TEST_F(VelkRunsExchangeTest, LimsCsvExport) {
    const std::string csv = (dir / "lims.csv").string();
    const Outcome o = Runs("--archive " + source + " export " + std::to_string(id) +
                           " --format lims-csv --out " + csv);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string text = ReadAll(csv);
    EXPECT_EQ(text.rfind(std::string(kLimsCsvHeader) + "\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(",eta_100,412.5,"), std::string::npos) << text;
}

// A document that fails is refused with the path of the bad field, and the archive is left
// without the run.
TEST_F(VelkRunsExchangeTest, BadDocumentNamesTheFieldAndAddsNothing) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(QString::fromStdString(source)));
    QString error;
    nlohmann::json document =
        nlohmann::json::parse(RunDocumentToJson(*LoadRunDocument(store, id, error)));
    document["uid"] = "another-run";
    document["readings"][7]["raw_d"] = 65536;
    const std::filesystem::path bad = dir / "bad.json";
    WriteBytes(bad, document.dump());
    const Outcome o = Runs("--archive " + target + " import " + bad.string());
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_NE(o.err.find("/readings/7/raw_d"), std::string::npos) << o.err;
    CArchiveStore check;
    ASSERT_TRUE(check.OpenLocal(QString::fromStdString(target)));
    EXPECT_TRUE(check.ListRuns()->empty());
}

// A signed run that was retired leaves with its signature and fingerprint and marked retired,
// valid against the published schema. The other archive keeps it retired and checks it against
// the fingerprint, but takes no signature in: one given in another archive's audit trail must
// never pass for one given here.
TEST_F(VelkRunsExchangeTest, SignedRetiredRunLeavesMarkedAndItsSignatureIsNotTakenIn) {
    std::string fingerprint;
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(QString::fromStdString(source)));
        const Account dana{"dana", "Dana Reviewer", Role::Reviewer, *HashPassword("s3cret-pw")};
        ASSERT_TRUE(store.AddAccount(dana, "owner")) << store.LastError().toStdString();
        ASSERT_TRUE(store.AddSignature(id, dana, SignMeaning::Reviewed))
            << store.LastError().toStdString();
        ASSERT_TRUE(store.RetireRun(id, {"dana", "sample mislabelled"}));
        fingerprint = store.FindRun(id)->fingerprint.toStdString();
    }
    const std::string json = (dir / "signed.json").string();
    Outcome o = Runs("--archive " + source + " export " + std::to_string(id) +
                     " --format json --out " + json);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const nlohmann::json document = nlohmann::json::parse(ReadAll(json));
    EXPECT_TRUE(document.contains("retired_utc"));
    EXPECT_EQ(document["fingerprint"], fingerprint);
    ASSERT_EQ(document["signatures"].size(), 1u);
    EXPECT_EQ(document["signatures"][0]["signer"], "dana");
    EXPECT_EQ(document["signatures"][0]["meaning"], "reviewed");
    EXPECT_EQ(document["signatures"][0]["fingerprint"], fingerprint);
    // Retiring changed the run's record after the signature: it leaves void, and says why.
    EXPECT_EQ(document["signatures"][0]["voided"], true);
    EXPECT_EQ(document["signatures"][0]["void_reason"], "sample mislabelled");
    const std::filesystem::path none = dir / "no-bad-documents.json";
    WriteBytes(none, R"({"cases": []})");
    const Outcome schema =
        RunProgram(VELK_PYTHON3, std::string(VELK_RUN_SCHEMA_CHECK) + " " + VELK_RUN_SCHEMA + " " +
                                     json + " " + none.string());
    EXPECT_EQ(schema.exitCode, 0) << schema.out << schema.err;

    o = Runs("--archive " + target + " import " + json);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "1\tadded\n");
    CArchiveStore check;
    ASSERT_TRUE(check.OpenLocal(QString::fromStdString(target)));
    EXPECT_TRUE(check.ListRuns()->empty());
    RunFilter all;
    all.includeRetired = true;
    EXPECT_EQ(check.ListRuns(all)->size(), 1u);
    const std::optional<RunRecords> records = check.LoadRunRecords(1);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->fingerprint.toStdString(), fingerprint);
    EXPECT_TRUE(records->retiredUtc);
    EXPECT_TRUE(records->signatures.empty());
    const std::optional<std::vector<AuditEntry>> trail = check.LoadAudit(QString(kExampleRunUid));
    ASSERT_TRUE(trail && !trail->empty());
    EXPECT_EQ(trail->back().action, "retired");
    EXPECT_NE(trail->back().reason.find("imported from"), std::string::npos);
    EXPECT_TRUE(check.Verify()->Ok());
}

// A workbook comes in through a profile file as a text table does, once; a cut-short one is
// refused with the file named and nothing added.
TEST_F(VelkRunsExchangeTest, ImportTableReadsAWorkbook) {
    const std::string book = (dir / "lab c.xlsx").string();
    WriteLabWorkbook(book);
    const std::string profile = (dir / "lab-c.json").string();
    WriteBytes(profile, LabWorkbookProfile());
    const std::string args =
        "--archive " + target + " import-table '" + book + "' --profile " + profile;
    Outcome o = Runs(args);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("\tadded"), std::string::npos) << o.out;
    o = Runs(args);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("\tpresent"), std::string::npos) << o.out;

    const std::string cut = (dir / "cut.xlsx").string();
    const std::string bytes = ReadBytes(book);
    WriteBytes(cut, bytes.substr(0, bytes.size() / 3));
    o = Runs("--archive " + target + " import-table " + cut + " --profile " + profile);
    EXPECT_NE(o.exitCode, 0);
    EXPECT_NE(o.err.find(cut + ": the file is not a readable XLSX workbook"), std::string::npos)
        << o.err;
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(QString::fromStdString(target)));
    EXPECT_EQ(store.ListRuns()->size(), 1u);
}

TEST_F(VelkRunsExchangeTest, UsageErrors) {
    EXPECT_EQ(Runs("export 1 --format xml --out x").exitCode, 64);
    EXPECT_EQ(Runs("import").exitCode, 64);
    EXPECT_EQ(Runs("--archive " + source + " import " + (dir / "missing.json").string()).exitCode,
              2);
}

} // namespace
