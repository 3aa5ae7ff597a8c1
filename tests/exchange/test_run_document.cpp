// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommaLocale.h"
#include "ExchangeTestSupport.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using nlohmann::json;

class RunDocumentTest : public ::testing::Test {
  protected:
    TempDir dir;
    CArchiveStore source;
    CArchiveStore target;
    qint64 id = 0;

    void SetUp() override {
        ASSERT_TRUE(source.OpenLocal(dir.File("source.sqlite")));
        ASSERT_TRUE(target.OpenLocal(dir.File("target.sqlite")));
        id = StoreExampleRun(source);
    }

    RunDocument Exported() {
        QString error;
        std::optional<RunDocument> document = LoadRunDocument(source, id, error);
        EXPECT_TRUE(document) << error.toStdString();
        return document ? *document : RunDocument{};
    }
};

// The whole way a run takes between two labs: archive, JSON text, another archive. Guards
// against a reading, a result or a detail lost or rounded on the way, and against a writer that
// follows the locale.
TEST_F(RunDocumentTest, RoundTripKeepsEveryReadingBitForBit) {
    UseCommaLocale();
    const std::string text = RunDocumentToJson(Exported());
    UseCLocale();
    ExchangeError error;
    const std::optional<RunDocument> read = RunDocumentFromJson(text, error);
    ASSERT_TRUE(read) << error.Text();
    QString why;
    const std::optional<ImportOutcome> outcome = ImportRunDocument(target, *read, why);
    ASSERT_TRUE(outcome) << why.toStdString();
    EXPECT_TRUE(outcome->added);

    const RunData want = *source.LoadRun(id);
    const RunData got = *target.LoadRun(outcome->id);
    EXPECT_EQ(got.summary.info.uid, kExampleRunUid);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    for (std::size_t i = 0; i < want.samples.size(); ++i) {
        ExpectSameSample(got.samples[i], want.samples[i]);
    }
    const RunInfo& g = got.summary.info;
    const RunInfo& w = want.summary.info;
    EXPECT_EQ(g.startedUtc, w.startedUtc);
    EXPECT_EQ(got.summary.endedUtc, want.summary.endedUtc);
    EXPECT_EQ(got.summary.endReason, want.summary.endReason);
    EXPECT_EQ(got.summary.sampleCount, want.summary.sampleCount);
    EXPECT_EQ(got.summary.verdict, "fail");
    for (const auto& [a, b] :
         {std::pair{g.sample, w.sample}, std::pair{g.operatorName, w.operatorName},
          std::pair{g.notes, w.notes}, std::pair{g.port, w.port}, std::pair{g.device, w.device},
          std::pair{g.tempSource, w.tempSource}, std::pair{g.methodUid, w.methodUid},
          std::pair{g.programVersion, w.programVersion}}) {
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(g.head, w.head);
    EXPECT_EQ(g.tauRange, w.tauRange);
    EXPECT_EQ(g.dRange, w.dRange);
    EXPECT_EQ(g.methodVersion, w.methodVersion);
    for (const auto& [a, b] :
         {std::pair{g.t0, w.t0}, std::pair{g.t1, w.t1}, std::pair{g.dThreshold, w.dThreshold},
          std::pair{g.tempSetC, w.tempSetC}, std::pair{g.tempMeanC, w.tempMeanC},
          std::pair{g.tempMaxC, w.tempMaxC}}) {
        EXPECT_TRUE(SameBits(a, b)) << a << " vs " << b;
    }

    const std::vector<ResultValue> wantResults = *source.LoadResults(id);
    const std::vector<ResultValue> gotResults = *target.LoadResults(outcome->id);
    ASSERT_EQ(gotResults.size(), wantResults.size());
    for (std::size_t i = 0; i < wantResults.size(); ++i) {
        EXPECT_EQ(gotResults[i].name, wantResults[i].name);
        EXPECT_EQ(gotResults[i].value, wantResults[i].value) << gotResults[i].name;
        EXPECT_EQ(gotResults[i].unit, wantResults[i].unit);
        EXPECT_EQ(gotResults[i].low, wantResults[i].low);
        EXPECT_EQ(gotResults[i].high, wantResults[i].high);
        EXPECT_EQ(gotResults[i].pass, wantResults[i].pass);
        EXPECT_EQ(gotResults[i].reason, wantResults[i].reason);
    }
    // The method came along, so the imported run can be evaluated again.
    const std::optional<Method> method = target.FindMethod(g.methodUid, 3);
    ASSERT_TRUE(method);
    EXPECT_EQ(method->name, "Paint A release");
}

// A document imported twice, or into the archive it came from, must not make a second run.
TEST_F(RunDocumentTest, ImportingAgainAddsNothing) {
    const RunDocument document = Exported();
    QString why;
    const std::optional<ImportOutcome> first = ImportRunDocument(target, document, why);
    ASSERT_TRUE(first) << why.toStdString();
    const std::optional<ImportOutcome> second = ImportRunDocument(target, document, why);
    ASSERT_TRUE(second) << why.toStdString();
    EXPECT_FALSE(second->added);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(target.ListRuns()->size(), 1u);
    EXPECT_EQ(*target.NextSampleIndex(first->id), kExampleReadings);
    const std::optional<ImportOutcome> home = ImportRunDocument(source, document, why);
    ASSERT_TRUE(home);
    EXPECT_FALSE(home->added);
    EXPECT_EQ(home->id, id);
    EXPECT_EQ(source.ListRuns()->size(), 1u);
}

// A document whose readings were changed after export is not the run its archive sealed: it is
// refused naming the fingerprint, and nothing of it stays behind, although its rows were written
// before the check (the archive deletes no run, so only the transaction can take them back).
TEST_F(RunDocumentTest, ChangedReadingsAreRefusedAndLeaveNoRunBehind) {
    RunDocument document = Exported();
    ASSERT_FALSE(document.fingerprint.empty());
    document.run.samples[3].rawD += 1;
    QString why;
    EXPECT_FALSE(ImportRunDocument(target, document, why));
    EXPECT_TRUE(why.startsWith("/fingerprint:")) << why.toStdString();
    EXPECT_FALSE(target.FindRunByUid(kExampleRunUid));
    RunFilter all;
    all.includeRetired = true;
    EXPECT_TRUE(target.ListRuns(all)->empty());
    // The untouched document still goes in afterwards.
    const std::optional<ImportOutcome> outcome = ImportRunDocument(target, Exported(), why);
    ASSERT_TRUE(outcome) << why.toStdString();
    EXPECT_TRUE(outcome->added);
}

// The table of bad documents (also run through the published schema by check_run_schema.py):
// each is refused, naming the first bad field's JSON pointer.
TEST_F(RunDocumentTest, BadDocumentsAreRefusedWithThePathOfTheFirstBadField) {
    const json base = json::parse(RunDocumentToJson(Exported()));
    const json table = json::parse(ReadAll(VELK_BAD_DOCUMENTS));
    ASSERT_FALSE(table["cases"].empty());
    for (const json& c : table["cases"]) {
        json document = base;
        const json::json_pointer at(c["pointer"].get<std::string>());
        if (c.contains("value")) {
            document[at] = c["value"];
        } else {
            document[at.parent_pointer()].erase(at.back());
        }
        ExchangeError error;
        const std::optional<RunDocument> read = RunDocumentFromJson(document.dump(), error);
        EXPECT_FALSE(read) << c["why"];
        EXPECT_EQ(error.path, c["path"].get<std::string>()) << c["why"] << ": " << error.Text();
        if (c.contains("message")) {
            EXPECT_NE(error.message.find(c["message"].get<std::string>()), std::string::npos)
                << c["why"] << ": " << error.Text();
        }
    }
    ExchangeError error;
    EXPECT_FALSE(RunDocumentFromJson("{\"format\": ", error));
    EXPECT_EQ(error.path, "");
    EXPECT_NE(error.Text().find("not JSON"), std::string::npos);
}

// docs/run-example.json is what this program writes for the example run: the documentation
// cannot drift from the writer, and an older example must keep importing.
TEST_F(RunDocumentTest, PublishedExampleIsWhatExportWrites) {
    const std::string text = RunDocumentToJson(Exported());
    const std::string published = ReadAll(VELK_RUN_EXAMPLE);
    if (text != published) {
        std::ofstream(dir.Path() / "../velk-run-example.json") << text;
    }
    EXPECT_EQ(text, published) << "the writer's text is in /tmp/velk-run-example.json";
    ExchangeError error;
    const std::optional<RunDocument> read = RunDocumentFromJson(published, error);
    ASSERT_TRUE(read) << error.Text();
    QString why;
    ASSERT_TRUE(ImportRunDocument(target, *read, why)) << why.toStdString();
}

// LIMS CSV: one row per result, '.' as the decimal point under a comma locale, fields with a
// comma quoted, missing values empty, the verdict and the end on every row.
TEST_F(RunDocumentTest, LimsCsvKeepsThePointUnderACommaLocale) {
    const RunDocument document = Exported();
    const bool comma = UseCommaLocale();
    const std::string csv = FormatLimsCsv({document});
    UseCLocale();
    if (!comma) {
        GTEST_SKIP() << "no comma locale on this machine";
    }
    const std::string head = std::string(kLimsCsvHeader) + "\r\n";
    const std::string rest =
        std::string(kExampleRunUid) + ",\"Paint A, lot 12\",Paint A release,3,";
    const std::string end = ",fail,2026-12-17T09:30:03.850Z,Dana\r\n";
    EXPECT_EQ(csv, head + rest + "eta_100,412.5,mPa·s,380,450,true" + end + rest +
                       "loop,,%,,15,false" + end + rest + "tau_5,0.30000000000000004,Pa,,," + end);
}

// A run without a method gives the header alone: nothing to file, and nothing made up.
TEST_F(RunDocumentTest, LimsCsvOfARunWithoutResultsIsTheHeader) {
    RunInfo info = SyntheticInfo("plain");
    const qint64 plain = *source.InsertRun(info);
    QString error;
    const std::optional<RunDocument> document = LoadRunDocument(source, plain, error);
    ASSERT_TRUE(document) << error.toStdString();
    EXPECT_EQ(FormatLimsCsv({*document}), std::string(kLimsCsvHeader) + "\r\n");
    const json j = json::parse(RunDocumentToJson(*document));
    EXPECT_TRUE(j["method"].is_null());
    EXPECT_TRUE(j["verdict"].is_null());
    EXPECT_TRUE(j["ended_utc"].is_null());
}

} // namespace
