// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "Reduction.h"
#include "RunExport.h"
#include "VelkDoc.h"

#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace {

std::vector<ArchivedSample> SyntheticSamples(int count) {
    std::vector<ArchivedSample> samples;
    for (int i = 0; i < count; ++i) {
        samples.push_back(SyntheticSample(i));
    }
    return samples;
}

class ArchiveStoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    CArchiveStore store;
    void SetUp() override {
        ASSERT_TRUE(store.OpenLocal(dir.File("runs.sqlite"))) << store.LastError().toStdString();
    }

    qint64 AddRun(RunInfo&& info, int samples, std::optional<EndReason> end = EndReason::Time) {
        return AddRun(info, samples, end);
    }
    qint64 AddRun(RunInfo& info, int samples, std::optional<EndReason> end = EndReason::Time) {
        const std::optional<qint64> id = store.InsertRun(info);
        EXPECT_TRUE(id.has_value()) << store.LastError().toStdString();
        EXPECT_TRUE(store.AppendSamples(*id, SyntheticSamples(samples)));
        if (end) {
            EXPECT_TRUE(store.EndRun(*id, info.startedUtc.addSecs(65), *end));
        }
        return *id;
    }
};

// Guards against lossy storage: text conversion of doubles, a REAL that is 4 bytes, NaN turned
// into 0, the raw words' top bit read as a sign.
TEST_F(ArchiveStoreTest, KeepsEveryFieldAndEveryBit) {
    RunInfo info = SyntheticInfo(QString::fromUtf8("Öl 5W-30 \"Probe\" 100%"));
    const qint64 id = AddRun(info, 0, std::nullopt);
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ArchivedSample> samples = {
        {0, 0, 0, 0xFFFF, 0.1 + 0.2, -2.5, kNan, kFlagTauOutOfRange | kFlagDOutOfRange},
        {1, 300, 0x8000, 0x7FFF, 4.9e-324, 1.7976931348623157e308, -1e-300, 0},
        {2, 600, 32768, 1, std::numeric_limits<double>::infinity(), 2.5e6, 1.0 / 3.0, 0},
    };
    ASSERT_TRUE(store.AppendSamples(id, samples));
    ASSERT_TRUE(store.EndRun(id, info.startedUtc.addMSecs(600), EndReason::InstrumentLost));

    const std::optional<RunData> run = store.LoadRun(id);
    ASSERT_TRUE(run.has_value());
    const RunInfo& got = run->summary.info;
    EXPECT_EQ(got.uid, info.uid);
    EXPECT_EQ(got.startedUtc, info.startedUtc);
    EXPECT_EQ(got.sample, info.sample);
    EXPECT_EQ(got.notes, info.notes);
    EXPECT_EQ(got.operatorName, info.operatorName);
    EXPECT_EQ(got.port, info.port);
    EXPECT_EQ(got.device, info.device);
    EXPECT_EQ(std::tie(got.head, got.tauRange, got.dRange),
              std::tie(info.head, info.tauRange, info.dRange));
    EXPECT_EQ(std::tie(got.t0, got.t1, got.t2, got.dThreshold, got.tauThreshold),
              std::tie(info.t0, info.t1, info.t2, info.dThreshold, info.tauThreshold));
    EXPECT_EQ(run->summary.endReason, EndReason::InstrumentLost);
    EXPECT_EQ(run->summary.endedUtc, info.startedUtc.addMSecs(600));
    EXPECT_EQ(run->summary.sampleCount, 3);
    ASSERT_EQ(run->samples.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ExpectSameSample(run->samples[i], samples[i]);
    }

    // The columns a lab's SQL reads hold the documented values, not our enums.
    QSqlQuery q(store.Database());
    ASSERT_TRUE(q.exec("SELECT head, tau_range, d_range, end_reason FROM runs"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "ME-30");
    EXPECT_EQ(q.value(1).toInt(), 10);
    EXPECT_EQ(q.value(2).toInt(), 1);
    EXPECT_EQ(q.value(3).toString(), "instrument_lost");
}

// The run's temperature survives the round trip, and the end fills its span and mean from the
// samples, skipping those without one: an average that took a missing reading as 0 °C would
// pass for a cold bath.
TEST_F(ArchiveStoreTest, KeepsTheTemperatureOfRunAndSamples) {
    RunInfo info = SyntheticInfo("warm");
    info.tempWaitSkipped = true;
    const qint64 id = AddRun(info, 8, EndReason::Time);
    const RunData run = *store.LoadRun(id);
    ASSERT_EQ(run.samples.size(), 8U);
    for (int i = 0; i < 8; ++i) {
        ExpectSameSample(run.samples[static_cast<std::size_t>(i)], SyntheticSample(i));
    }
    RunInfo got = run.summary.info;
    EXPECT_TRUE(got.tempWaitSkipped);
    got.tempWaitSkipped = false;
    ExpectTemperatureOfSyntheticRun(got, 8);
    QSqlQuery q(store.Database());
    ASSERT_TRUE(q.exec("SELECT temp_source, temp_set_c FROM runs"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "probe");
    EXPECT_EQ(q.value(1).toDouble(), 25.0);
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM samples WHERE temp_c IS NULL"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1) << "a missing temperature is NULL, not NaN or 0";
}

// A batch sent twice (the answer to the first was lost) must not fail or double the samples.
TEST_F(ArchiveStoreTest, RepeatedBatchIsTakenOnce) {
    const qint64 id = AddRun(SyntheticInfo("x"), 4, std::nullopt);
    ASSERT_TRUE(store.AppendSamples(id, SyntheticSamples(6)));
    EXPECT_EQ(store.FindRun(id)->sampleCount, 6);
    EXPECT_EQ(store.LoadSamples(id)->size(), 6u);
    EXPECT_EQ(store.NextSampleIndex(id), 6);
}

TEST_F(ArchiveStoreTest, ListIsNewestFirstAndFilters) {
    RunInfo a = SyntheticInfo("Honey 20C");
    a.startedUtc = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    RunInfo b = SyntheticInfo("Glycerol 100%");
    b.startedUtc = QDateTime(QDate(2026, 3, 2), QTime(23, 59, 59, 999), Qt::UTC);
    b.operatorName = "Lee";
    RunInfo c = SyntheticInfo("honey 40C");
    c.startedUtc = QDateTime(QDate(2026, 3, 3), QTime(0, 0), Qt::UTC);
    c.head = 2;
    const qint64 ia = AddRun(a, 2);
    const qint64 ib = AddRun(b, 3);
    const qint64 ic = AddRun(c, 1);

    const QDateTime day2(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC);
    struct Case {
        const char* what;
        RunFilter filter;
        std::vector<qint64> want;
    };
    const Case cases[] = {
        {"everything, newest first", {}, {ic, ib, ia}},
        {"text ignores case", {"HONEY", {}, {}, {}}, {ic, ia}},
        {"operator matches", {"lee", {}, {}, {}}, {ib}},
        {"head matches", {"me-s", {}, {}, {}}, {ic}},
        // An unescaped % would match every run.
        {"% is a literal", {"0%", {}, {}, {}}, {ib}},
        {"_ is a literal", {"_", {}, {}, {}}, {}},
        {"one day, end excluded", {"", day2, day2.addDays(1), {}}, {ib}},
        {"from a day on", {"", day2, {}, {}}, {ic, ib}},
    };
    for (const Case& c : cases) {
        const std::optional<std::vector<RunSummary>> runs = store.ListRuns(c.filter);
        ASSERT_TRUE(runs.has_value()) << c.what;
        std::vector<qint64> ids;
        for (const RunSummary& r : *runs) {
            ids.push_back(r.id);
        }
        EXPECT_EQ(ids, c.want) << c.what;
    }
    EXPECT_EQ(store.ListRuns()->at(1).sampleCount, 3);
}

// The Runs window reads the list a page at a time from the last row shown. Runs started in the
// same millisecond (two instruments, an import) must neither repeat nor go missing at a page's
// edge, and a filter must hold on every page.
TEST_F(ArchiveStoreTest, PagesOfTheListAreTheListInOrder) {
    const QDateTime t0(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    for (int n = 0; n < 23; ++n) {
        RunInfo info = SyntheticInfo(n % 3 == 0 ? "honey" : "oil");
        info.startedUtc = t0.addSecs(n / 4); // four at a time share a start
        AddRun(info, 0);
    }
    for (const RunFilter& filter : {RunFilter{}, RunFilter{"honey", {}, {}, {}}}) {
        const std::vector<RunSummary> all = *store.ListRuns(filter);
        for (const int limit : {1, 3, 4, 5, 50}) {
            std::vector<qint64> paged;
            std::optional<RunPageKey> after;
            for (int pages = 0; pages < 100; ++pages) {
                const std::optional<RunPage> page = store.ListRunsPage(filter, after, limit);
                ASSERT_TRUE(page.has_value()) << store.LastError().toStdString();
                for (const RunSummary& r : page->runs) {
                    paged.push_back(r.id);
                }
                if (page->complete) {
                    break;
                }
                ASSERT_EQ(static_cast<int>(page->runs.size()), limit);
                after = page->last;
            }
            std::vector<qint64> want;
            for (const RunSummary& r : all) {
                want.push_back(r.id);
            }
            EXPECT_EQ(paged, want) << "pages of " << limit << " of " << filter.text.toStdString();
        }
    }
    // Streamed, the caller may stop at any row.
    int seen = 0;
    EXPECT_TRUE(store.ForEachRun({}, [&](const RunSummary&) { return ++seen < 5; }));
    EXPECT_EQ(seen, 5);
}

// Nothing deletes readings: a retired run leaves the list with every sample and its outbox row
// (the server still gets it), and the archive itself refuses to delete or change a reading.
TEST_F(ArchiveStoreTest, RetiringKeepsEveryReadingAndNothingDeletesThem) {
    const qint64 keep = AddRun(SyntheticInfo("keep"), 3);
    const qint64 gone = AddRun(SyntheticInfo("gone"), 4);
    ASSERT_TRUE(store.AddToOutbox(gone));
    EXPECT_FALSE(store.RetireRun(gone, {"rev", "  "})) << "a retirement needs a reason";
    ASSERT_TRUE(store.RetireRun(gone, {"rev", "wrong sample"})) << store.LastError().toStdString();
    EXPECT_FALSE(store.RetireRun(gone, {"rev", "again"}));
    const auto listed = store.ListRuns();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, keep);
    RunFilter all;
    all.includeRetired = true;
    EXPECT_EQ(store.ListRuns(all)->size(), 2u);
    EXPECT_TRUE(store.FindRun(gone)->retiredUtc.has_value());
    EXPECT_EQ(store.LoadSamples(gone)->size(), 4u);
    EXPECT_EQ(*store.Outbox(), std::vector<qint64>{gone});

    QSqlQuery q(store.Database());
    EXPECT_FALSE(q.exec("DELETE FROM samples WHERE run_id = " + QString::number(gone)));
    EXPECT_FALSE(q.exec("DELETE FROM runs WHERE id = " + QString::number(gone)));
    EXPECT_FALSE(q.exec("UPDATE samples SET raw_tau = 1"));
    EXPECT_EQ(store.LoadSamples(gone)->size(), 4u);
}

// The lab-server sender drops a run from the outbox once the server has it. A correction (or new
// results) committed between its last look at the run and that removal was once dropped with it,
// and never reached the server: the look and the removal must be one step under the write lock.
TEST_F(ArchiveStoreTest, CorrectionDuringASendKeepsTheRunQueued) {
    RunInfo info = SyntheticInfo("sent");
    const qint64 id = AddRun(info, 2);
    ASSERT_TRUE(store.AddToOutbox(id));
    const RunSummary sent = *store.FindRun(id);
    const auto unchangedSinceSent = [&](const RunSummary& now) {
        return now.info.detailsUtc == sent.info.detailsUtc;
    };
    // The window's own connection, as when a user corrects the run during the send.
    CArchiveStore window;
    ASSERT_TRUE(window.OpenLocal(dir.File("runs.sqlite")));
    window.SetServerCopy(true);
    const auto correct = [&](const QString& sample) {
        return window.UpdateRunDetails(info.uid, sample, info.operatorName, info.notes,
                                       {"op", "typo"});
    };

    ASSERT_TRUE(correct("corrected")) << window.LastError().toStdString();
    ASSERT_TRUE(store.RemoveFromOutboxIf(id, unchangedSinceSent));
    EXPECT_EQ(*store.Outbox(), std::vector<qint64>{id}) << "the correction must still be sent";

    // While the check runs, no other writer gets in between: a correction waits until the run has
    // left the outbox, and then queues it again.
    QSqlQuery(window.Database()).exec("PRAGMA busy_timeout = 0");
    bool slippedIn = true;
    ASSERT_TRUE(store.RemoveFromOutboxIf(id, [&](const RunSummary&) {
        slippedIn = correct("slipped in");
        return true;
    }));
    EXPECT_FALSE(slippedIn) << "a write got between the check and the removal";
    EXPECT_TRUE(store.Outbox()->empty());
    ASSERT_TRUE(correct("after")) << window.LastError().toStdString();
    EXPECT_EQ(*store.Outbox(), std::vector<qint64>{id});
}

// A crash leaves runs without an end: they become "interrupted" at their last sample's time, the
// most recent is the one offered, and a finished run keeps its own end.
TEST_F(ArchiveStoreTest, RunsWithoutEndBecomeInterrupted) {
    RunInfo older = SyntheticInfo("older");
    RunInfo newer = SyntheticInfo("newer");
    newer.startedUtc = older.startedUtc.addSecs(3600);
    RunInfo done = SyntheticInfo("done");
    done.startedUtc = older.startedUtc.addSecs(7200);
    const qint64 io = AddRun(older, 4, std::nullopt);
    const qint64 in = AddRun(newer, 0, std::nullopt);
    const qint64 id = AddRun(done, 2, EndReason::Stopped);

    EXPECT_EQ(store.MarkInterrupted(), in);
    EXPECT_EQ(store.FindRun(io)->endReason, EndReason::Interrupted);
    EXPECT_EQ(store.FindRun(io)->endedUtc, older.startedUtc.addMSecs(900));
    EXPECT_EQ(store.FindRun(in)->endedUtc, newer.startedUtc);
    EXPECT_EQ(store.FindRun(id)->endReason, EndReason::Stopped);
    // Nothing is left to mark the second time.
    EXPECT_FALSE(store.MarkInterrupted().has_value());
}

// An archive from the first schema: its runs and samples survive, the new columns are filled.
TEST(ArchiveMigration, UpgradesVersionOneArchive) {
    TempDir dir;
    const QString path = dir.File("old.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v1");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char* statement : {
                 "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                 "CREATE TABLE runs (id INTEGER PRIMARY KEY, started_utc TEXT NOT NULL, ended_utc "
                 "TEXT, end_reason TEXT, head TEXT NOT NULL, tau_range INTEGER NOT NULL, d_range "
                 "INTEGER NOT NULL, t0 REAL NOT NULL, t1 REAL NOT NULL, t2 REAL NOT NULL, "
                 "d_threshold REAL NOT NULL, tau_threshold REAL NOT NULL, device TEXT NOT NULL "
                 "DEFAULT '', program_version TEXT NOT NULL DEFAULT '', sample TEXT NOT NULL "
                 "DEFAULT '', operator TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '')",
                 "CREATE TABLE samples (run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE "
                 "CASCADE, idx INTEGER NOT NULL, t_ms INTEGER NOT NULL, raw_tau INTEGER NOT NULL, "
                 "raw_d INTEGER NOT NULL, d REAL, tau REAL, ratio REAL, flags INTEGER NOT NULL "
                 "DEFAULT 0, PRIMARY KEY (run_id, idx))",
                 "CREATE INDEX runs_started ON runs (started_utc)",
                 "INSERT INTO meta VALUES ('schema_version', '1')",
                 "INSERT INTO runs (started_utc, ended_utc, end_reason, head, tau_range, d_range, "
                 "t0, t1, t2, d_threshold, tau_threshold, sample) VALUES "
                 "('2026-01-05T10:00:00.000Z',"
                 " '2026-01-05T10:01:05.000Z', 'time', 'ME-S', 100, 10, 1, 0, 0, 1, 1, 'old one')",
                 "INSERT INTO runs (started_utc, head, tau_range, d_range, t0, t1, t2, "
                 "d_threshold, tau_threshold, sample) VALUES ('2026-01-06T10:00:00.000Z', "
                 "'ME-15', 1, 1, 1, 0, 0, 1, 1, 'old two')",
                 "INSERT INTO samples VALUES (1, 0, 0, 100, 200, 1.5, 2.5, 0.6, 0)",
                 "INSERT INTO samples VALUES (1, 1, 300, 101, 201, 1.75, 2.75, 0.5, 0)",
             }) {
            ASSERT_TRUE(q.exec(statement)) << statement;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("v1");

    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(path)) << store.LastError().toStdString();
    EXPECT_EQ(store.SchemaVersion(), kSchemaVersion);
    const std::vector<RunSummary> runs = *store.ListRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].info.sample, "old one");
    EXPECT_EQ(runs[1].info.head, 2);
    EXPECT_EQ(runs[1].info.tauRange, 2);
    EXPECT_EQ(runs[1].sampleCount, 2);
    EXPECT_EQ(runs[1].endReason, EndReason::Time);
    EXPECT_EQ(runs[0].sampleCount, 0);
    EXPECT_FALSE(runs[0].info.uid.isEmpty());
    EXPECT_NE(runs[0].info.uid, runs[1].info.uid);
    EXPECT_EQ(store.LoadSamples(runs[1].id)->at(1).d, 1.75);
    // Runs from before temperatures were kept have none, and say so.
    EXPECT_EQ(runs[1].info.tempSource, "none");
    EXPECT_TRUE(std::isnan(runs[1].info.tempSetC));
    EXPECT_TRUE(std::isnan(runs[1].info.tempMeanC));
    EXPECT_TRUE(std::isnan(store.LoadSamples(runs[1].id)->at(1).tempC));
    // Never corrected nor evaluated; the ended run is fingerprinted on the way, the open one not.
    EXPECT_FALSE(runs[1].info.detailsUtc);
    EXPECT_FALSE(runs[1].resultsUtc);
    EXPECT_EQ(runs[1].fingerprint, store.ComputeFingerprint(runs[1].id));
    EXPECT_EQ(runs[1].fingerprint.size(), 64);
    EXPECT_TRUE(runs[0].fingerprint.isEmpty());
    EXPECT_FALSE(runs[1].retiredUtc);
    // Recorded here, not imported from another instrument's table.
    EXPECT_TRUE(runs[1].info.originKind.isEmpty());
    EXPECT_TRUE(runs[1].info.originSha256.isEmpty());
    // The upgraded archive takes new runs like a new one.
    RunInfo info = SyntheticInfo("new");
    EXPECT_TRUE(store.InsertRun(info).has_value());
    EXPECT_TRUE(store.AddToOutbox(runs[0].id));
}

// A newer program's archive is not touched: writing to it could break what that program expects.
// Every start-up looks for runs without an end; in an archive of many thousand finished runs
// that must not read them all. The upgraded archive answers the check from an index.
TEST(ArchiveMigration, UnfinishedRunCheckUsesAnIndex) {
    TempDir dir;
    const QString path = dir.File("runs.sqlite");
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(path)) << store.LastError().toStdString();
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "plan");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("EXPLAIN QUERY PLAN SELECT runs.id, runs.started_utc FROM runs"
                           " WHERE ended_utc IS NULL ORDER BY started_utc, id"));
        QString plan;
        while (q.next()) {
            plan += q.value(3).toString() + "\n";
        }
        EXPECT_TRUE(plan.contains("runs_unfinished")) << plan.toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase("plan");
}

TEST(ArchiveMigration, RefusesNewerSchema) {
    TempDir dir;
    const QString path = dir.File("new.sqlite");
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(path));
        QSqlQuery q(store.Database());
        ASSERT_TRUE(q.exec("UPDATE meta SET value = '99' WHERE key = 'schema_version'"));
    }
    CArchiveStore store;
    EXPECT_FALSE(store.OpenLocal(path));
    EXPECT_EQ(store.LastFailure(), ArchiveFailure::Schema);
    EXPECT_TRUE(store.LastError().contains("99")) << store.LastError().toStdString();
}

// A complete run's archived samples, thinned, give the bytes the run's own File > Save wrote.
TEST_F(ArchiveStoreTest, ExportIsTheSavedFileByteForByte) {
    // A slow ramp with a little noise: most readings fall within the thresholds.
    constexpr int kCount = 220;
    auto live = std::make_unique<CVelkDoc>();
    std::vector<double> d, tau, ratio;
    std::vector<ArchivedSample> samples;
    for (int i = 0; i < kCount; ++i) {
        const auto rawTau = static_cast<std::uint16_t>(33000 + 5 * i + (i * 7) % 5);
        const auto rawD = static_cast<std::uint16_t>(33000 + 4 * i);
        const Sample s = ConvertReading(rawTau, rawD, 0, 0, 0);
        samples.push_back({i, 300 * i, rawTau, rawD, s.d, s.tau, s.ratio, 0});
        d.push_back(s.d);
        tau.push_back(s.tau);
        ratio.push_back(s.ratio);
    }
    RunInfo info = SyntheticInfo("export");
    const qint64 id = *store.InsertRun(info);
    ASSERT_TRUE(store.AppendSamples(id, samples));
    ReduceData(d.data(), tau.data(), ratio.data(), kCount, info.dThreshold, info.tauThreshold,
               *live);
    std::string error;
    const std::string saved = (dir.Path() / "saved.txt").string();
    const std::string exported = (dir.Path() / "exported.txt").string();
    ASSERT_TRUE(live->OnSaveDocument(saved, &error)) << error;
    ASSERT_TRUE(ExportRun(*store.LoadRun(id), info.dThreshold, info.tauThreshold, exported, error))
        << error;
    EXPECT_GT(live->m_count, 10);
    EXPECT_LT(live->m_count, kCount);
    EXPECT_EQ(ReadAll(exported), ReadAll(saved));
}

// Guards the SQL in docs/archive.md: it must run on the schema as written and mean what it says.
TEST_F(ArchiveStoreTest, DocumentedQueryRuns) {
    RunInfo info = SyntheticInfo("Glycerol 85%");
    AddRun(info, 12, EndReason::Time);
    const QString query = DocumentedQuery();
    ASSERT_FALSE(query.isEmpty());
    QSqlQuery q(store.Database());
    ASSERT_TRUE(q.exec(query)) << q.lastError().text().toStdString();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "Dana");
    // Twelve readings, 3.3 s, all within the last minute; reading 5 is flagged.
    EXPECT_EQ(q.value(4).toInt(), 11);
}

TEST_F(ArchiveStoreTest, MethodsAndResults) {
    CheckMethodsAndResults(store);
}

TEST(ArchivePath, FollowsXdgDataHome) {
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/lab/data");
    EXPECT_EQ(DefaultArchivePath(), "/srv/lab/data/Velk/runs.sqlite");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(DefaultArchivePath().endsWith("/.local/share/Velk/runs.sqlite"));
    qputenv("XDG_DATA_HOME", old);
}

// Other users of the computer must not read the samples, operators and notes: the folders the
// archive makes and the archive itself are the owner's alone.
TEST(ArchivePath, NewArchiveIsPrivate) {
    TempDir dir;
    const std::filesystem::path path = dir.Path() / "share" / "Velk" / "runs.sqlite";
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(QString::fromStdString(path.string())))
        << store.LastError().toStdString();
    const auto mode = [](const std::filesystem::path& p) {
        return static_cast<int>(std::filesystem::status(p).permissions() &
                                std::filesystem::perms::all);
    };
    EXPECT_EQ(mode(path.parent_path()), 0700);
    EXPECT_EQ(mode(path.parent_path().parent_path()), 0700);
    EXPECT_EQ(mode(path), 0600);
}

} // namespace
