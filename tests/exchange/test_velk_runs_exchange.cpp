// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExchangeTestSupport.h"
#include "ToolProcess.h"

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

TEST_F(VelkRunsExchangeTest, UsageErrors) {
    EXPECT_EQ(Runs("export 1 --format xml --out x").exitCode, 64);
    EXPECT_EQ(Runs("import").exitCode, 64);
    EXPECT_EQ(Runs("--archive " + source + " import " + (dir / "missing.json").string()).exitCode,
              2);
}

} // namespace
