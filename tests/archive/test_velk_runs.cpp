// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "RunExport.h"
#include "SpawnProgram.h"
#include "StatsTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

// velk-runs as a script runs it: its own process, its output kept in a file.
class VelkRunsTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string archive;
    qint64 older = 0;
    qint64 newer = 0;
    QString methodUid;

    void SetUp() override {
        archive = dir.File("runs.sqlite").toStdString();
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(QString::fromStdString(archive)));
        RunInfo a = SyntheticInfo("Honey\tlot 4");
        older = *store.InsertRun(a);
        std::vector<ArchivedSample> samples;
        for (int i = 0; i < 60; ++i) {
            samples.push_back(SyntheticSample(i));
        }
        ASSERT_TRUE(store.AppendSamples(older, samples));
        ASSERT_TRUE(store.EndRun(older, a.startedUtc.addMSecs(65250), EndReason::Time));
        MethodError error;
        std::optional<Method> method = MethodFromJson(
            R"({"name": "Honey QC", "version": 3, "results": [
                {"name": "eta_100", "type": "viscosity_at", "d": 100, "high": 1}]})",
            error);
        ASSERT_TRUE(method) << error.Text();
        ASSERT_TRUE(store.StoreMethod(*method));
        MethodResults fail;
        fail.pass = false;
        ASSERT_TRUE(store.StoreResults(older, *method, fail));
        methodUid = QString::fromStdString(method->uid);
        RunInfo b = SyntheticInfo("Oil");
        b.startedUtc = a.startedUtc.addDays(1);
        b.head = 2;
        newer = *store.InsertRun(b);
    }

    // As another user where the test runs as root (CI), so permissions count; else as itself.
    int RunAsOther(std::vector<std::string> args, std::string* out = nullptr) {
        if (::geteuid() != 0) {
            return Run(std::move(args), out);
        }
        args.insert(args.begin(),
                    {"--reuid=nobody", "--regid=nogroup", "--clear-groups", VELK_RUNS_PATH});
        return Run(std::move(args), out, "/usr/bin/setpriv");
    }

    int Run(std::vector<std::string> args, std::string* out = nullptr,
            const std::string& program = VELK_RUNS_PATH) {
        const std::string outPath = (dir.Path() / "stdout").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const pid_t pid = SpawnProgram(program, std::move(args), &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (pid < 0) {
            return -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (out != nullptr) {
            *out = ReadAll(outPath);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The verdict, the mean temperature and when the run was retired close the line: a run still
// going has none of them.
TEST_F(VelkRunsTest, ListPrintsOneTabSeparatedLinePerRunNewestFirst) {
    std::string out;
    ASSERT_EQ(Run({"--archive", archive, "list"}, &out), 0);
    const std::string want =
        std::to_string(newer) +
        "\t2026-12-18T09:30:00.250Z\t\t\tOil\tDana\tME-S\t10\t1\t0\t\t\t\t\n" +
        std::to_string(older) +
        "\t2026-12-17T09:30:00.250Z\t2026-12-17T09:31:05.500Z\ttime\tHoney lot 4\tDana\tME-30\t10\t"
        "1\t60\t65.250\tfail\t25.20\t\n";
    EXPECT_EQ(out, want);
    ASSERT_EQ(Run({"--archive", archive, "list", "--filter", "honey"}, &out), 0);
    EXPECT_EQ(out.substr(0, out.find('\t')), std::to_string(older));
    ASSERT_EQ(
        Run({"--archive", archive, "list", "--from", "2026-12-18", "--until", "2026-12-18"}, &out),
        0);
    EXPECT_EQ(out.substr(0, out.find('\t')), std::to_string(newer));
}

// --json gives scripts every run as an object, with null where a run has no value, and the same
// verdict and temperature the text lists; the filters apply as they do to the text.
TEST_F(VelkRunsTest, ListAsJsonHasTheVerdictTemperatureAndNulls) {
    std::string out;
    ASSERT_EQ(Run({"--archive", archive, "list", "--json"}, &out), 0);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << out;
    ASSERT_TRUE(doc.isArray()) << out;
    const QJsonArray runs = doc.array();
    ASSERT_EQ(runs.size(), 2);
    const QJsonObject open = runs[0].toObject();
    const QJsonObject ended = runs[1].toObject();
    EXPECT_EQ(open["id"].toInteger(), newer);
    EXPECT_TRUE(open["ended_utc"].isNull());
    EXPECT_TRUE(open["duration_s"].isNull());
    EXPECT_TRUE(open["verdict"].isNull());
    EXPECT_TRUE(open["method"].isNull());
    EXPECT_TRUE(open["temperature"]["mean_c"].isNull());
    EXPECT_EQ(open["temperature"]["set_c"].toDouble(), 25.0);

    EXPECT_EQ(ended["id"].toInteger(), older);
    EXPECT_EQ(ended["sample"].toString(), "Honey\tlot 4") << "JSON keeps the text as it is";
    EXPECT_EQ(ended["notes"].toString(), "batch 7\nsecond line");
    EXPECT_EQ(ended["end_reason"].toString(), "time");
    EXPECT_EQ(ended["duration_s"].toDouble(), 65.25);
    EXPECT_EQ(ended["sample_count"].toInt(), 60);
    EXPECT_EQ(ended["verdict"].toString(), "fail");
    EXPECT_EQ(ended["method"]["uid"].toString(), methodUid);
    EXPECT_EQ(ended["method"]["version"].toInt(), 3);
    const QJsonObject temp = ended["temperature"].toObject();
    EXPECT_EQ(temp["source"].toString(), "probe");
    EXPECT_EQ(temp["tolerance_k"].toDouble(), 0.2);
    EXPECT_DOUBLE_EQ(temp["min_c"].toDouble(), 24.9);
    EXPECT_NEAR(temp["mean_c"].toDouble(), 25.1995, 1e-4);
    EXPECT_FALSE(temp["wait_skipped"].toBool());
    EXPECT_TRUE(ended["retired_utc"].isNull());
    EXPECT_TRUE(open["retired_utc"].isNull());

    ASSERT_EQ(Run({"--archive", archive, "list", "--json", "--filter", "nothing like it"}, &out),
              0);
    EXPECT_EQ(out, "[]\n");
}

// Export thins with the run's own thresholds unless told others, and writes File > Save's bytes.
TEST_F(VelkRunsTest, ExportWritesTheThinnedDataFile) {
    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(QString::fromStdString(archive)));
    const RunData run = *store.LoadRun(older);
    std::string error;
    const std::string own = (dir.Path() / "own.txt").string();
    const std::string coarse = (dir.Path() / "coarse.txt").string();
    ASSERT_TRUE(ExportRun(run, 1.5, 2.0, own, error));
    ASSERT_TRUE(ExportRun(run, 9.0, 9.0, coarse, error));
    ASSERT_NE(ReadAll(own), ReadAll(coarse));

    const std::string out = (dir.Path() / "out.txt").string();
    ASSERT_EQ(Run({"--archive", archive, "export", std::to_string(older), "--out", out}), 0);
    EXPECT_EQ(ReadAll(out), ReadAll(own));
    ASSERT_EQ(Run({"--archive", archive, "export", std::to_string(older), "--out", out,
                   "--d-threshold", "9", "--tau-threshold", "9"}),
              0);
    EXPECT_EQ(ReadAll(out), ReadAll(coarse));
}

TEST_F(VelkRunsTest, ExitCodes) {
    const std::string out = (dir.Path() / "x.txt").string();
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    const Case cases[] = {
        {{"--help"}, 0},
        {{}, 64},
        {{"--archive", archive, "export"}, 64},
        {{"--archive", archive, "export", "1"}, 64},
        {{"--archive", archive, "export", "x", "--out", out}, 64},
        {{"--archive", archive, "list", "--out", out}, 64},
        {{"--archive", archive, "list", "--from", "17.12.2026"}, 64},
        {{"--archive", archive, "export", "1", "--out", out, "--tau-threshold", "11"}, 64},
        {{"--archive", archive, "--server", "host=x", "list"}, 64},
        {{"--archive", archive, "export", "999", "--out", out}, 2},
        // Ids are whole numbers read as velk-fit reads them: as a double, 1e3 was run 1000,
        // nan and 2^63 were undefined and ids above 2^53 exported another run.
        {{"--archive", archive, "export", "1e0", "--out", out}, 64},
        {{"--archive", archive, "export", "nan", "--out", out}, 64},
        {{"--archive", archive, "export", "inf", "--out", out}, 64},
        {{"--archive", archive, "export", "1.0", "--out", out}, 64},
        {{"--archive", archive, "export", "9223372036854775808", "--out", out}, 64},
        {{"--archive", archive, "export", "9007199254740993", "--out", out}, 2},
        {{"--archive", "/proc/velk-none/runs.sqlite", "list"}, 2},
        {{"--archive", archive, "export", std::to_string(older), "--out", "/proc/velk-none/x"}, 2},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        EXPECT_EQ(Run(c.args), c.exit) << joined;
    }
}

// A mistyped --archive must not leave an empty archive behind and report no runs as success.
TEST_F(VelkRunsTest, ReadingNeverMakesAnArchive) {
    const std::string typo = (dir.Path() / "rusn.sqlite").string();
    EXPECT_EQ(Run({"--archive", typo, "list"}), 2);
    EXPECT_EQ(Run({"--archive", typo, "export", "1", "--out", (dir.Path() / "x").string()}), 2);
    EXPECT_FALSE(std::filesystem::exists(typo));
}

// Another program's SQLite database named by mistake is read, not made into an archive: no Velk
// tables are added and its journal is not switched to WAL.
TEST_F(VelkRunsTest, ForeignDatabaseIsLeftAsItIs) {
    const QString foreign = dir.File("inventory.db");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
        db.setDatabaseName(foreign);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE items (name TEXT)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("foreign");
    const std::string before = ReadAll(foreign.toStdString());
    EXPECT_EQ(Run({"--archive", foreign.toStdString(), "list"}), 2);
    EXPECT_EQ(ReadAll(foreign.toStdString()), before) << "the database was changed";
    EXPECT_FALSE(std::filesystem::exists(foreign.toStdString() + "-wal"));
}

// A copy of an archive that may not be written (a colleague's, a read-only medium, a file kept
// as it was) can still be listed and exported.
TEST_F(VelkRunsTest, ReadOnlyCopyIsRead) {
    const std::filesystem::path folder = dir.Path() / "copy";
    std::filesystem::create_directory(folder);
    const std::filesystem::path copy = folder / "runs.sqlite";
    std::filesystem::copy_file(archive, copy);
    std::string want;
    ASSERT_EQ(Run({"--archive", archive, "list"}, &want), 0);
    // Readable by the other user, writable by nobody.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(copy, std::filesystem::perms(0444));
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    std::string got;
    EXPECT_EQ(RunAsOther({"--archive", copy.string(), "list"}, &got), 0);
    EXPECT_EQ(got, want);
    const std::string exported = (dir.Path() / "out").string();
    std::filesystem::create_directory(exported);
    std::filesystem::permissions(exported, std::filesystem::perms(0777));
    EXPECT_EQ(RunAsOther({"--archive", copy.string(), "export", std::to_string(older), "--out",
                          exported + "/x.txt"}),
              0);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
}

// A link another user planted in a shared sticky folder (/tmp) is not followed: SQLite resolves
// links itself, so the kernel's protected_symlinks never stopped root's velk-runs from making a
// file, or adding tables, wherever the link pointed.
TEST_F(VelkRunsTest, PlantedLinkIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to plant a link as another user";
    }
    const std::filesystem::path shared = dir.Path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
    const std::filesystem::path target = dir.Path() / "root-only.sqlite";
    const std::filesystem::path link = shared / "runs.sqlite";
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Run({"--archive", link.string(), "list"}), 2);
    EXPECT_FALSE(std::filesystem::exists(target));
    // The recorder's archive refuses it too.
    CArchiveStore store;
    EXPECT_FALSE(store.OpenLocal(QString::fromStdString(link.string())));
    EXPECT_TRUE(store.LastError().contains("another user")) << store.LastError().toStdString();
    EXPECT_FALSE(std::filesystem::exists(target));
}

// A file-size limit makes the export fail with a message, not kill the program halfway with
// SIGXFSZ, and no temporary file is left beside the target.
TEST_F(VelkRunsTest, FileSizeLimitFailsTheExportCleanly) {
    qint64 big = 0;
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(QString::fromStdString(archive)));
        RunInfo info = SyntheticInfo("long");
        big = *store.InsertRun(info);
        std::vector<ArchivedSample> samples;
        for (int i = 0; i < 3000; ++i) {
            samples.push_back(SyntheticSample(i));
        }
        ASSERT_TRUE(store.AppendSamples(big, samples));
    }
    const std::filesystem::path folder = dir.Path() / "limited";
    std::filesystem::create_directory(folder);
    // Room for the archive's WAL index and the message, not for 3000 points.
    const std::string command = "prlimit --fsize=40000 -- " + std::string(VELK_RUNS_PATH) +
                                " --archive " + archive + " export " + std::to_string(big) +
                                " --d-threshold 0 --tau-threshold 0 --out " +
                                (folder / "x.txt").string() + " 2>" + (dir.Path() / "err").string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = ReadAll((dir.Path() / "err").string());
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

} // namespace

namespace {

// The trend as a script reads it: each run's row, then the figures, in JSON and CSV alike.
class VelkRunsTrendTest : public VelkRunsTest {
  protected:
    StatsArchive stats;
    void SetUp() override {
        archive = dir.File("stats.sqlite").toStdString();
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(QString::fromStdString(archive)));
        stats = MakeStatsArchive(store);
    }
    std::vector<std::string> Trend(std::vector<std::string> more, int want = 0) {
        std::vector<std::string> args{"--archive",       archive,    "trend",  "--method",
                                      "Paint A release", "--result", "eta_100"};
        args.insert(args.end(), more.begin(), more.end());
        std::string out;
        EXPECT_EQ(Run(args, &out), want);
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

} // namespace

TEST_F(VelkRunsTrendTest, JsonHasEveryRunAndTheFigures) {
    std::string out;
    ASSERT_EQ(Run({"--archive", archive, "trend", "--method", "Paint A release", "--result",
                   "eta_100", "--json"},
                  &out),
              0);
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    EXPECT_EQ(doc["method"]["name"].toString(), "Paint A release");
    EXPECT_EQ(doc["unit"].toString(), "mPa·s");
    const QJsonArray runs = doc["runs"].toArray();
    ASSERT_EQ(runs.size(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(runs[i]["id"].toInteger(), stats.trendRuns[static_cast<std::size_t>(i)]);
        EXPECT_EQ(runs[i]["value"].toDouble(), kTrendValues[i]);
        EXPECT_EQ(runs[i]["outside_control"].toBool(), i == 7);
    }
    EXPECT_EQ(runs[0]["started_utc"].toString(), "2026-11-01T08:00:00.000Z");
    EXPECT_EQ(doc["n"].toInt(), 8);
    ExpectClose(doc["mean"].toDouble(), kTrendMean, "mean");
    ExpectClose(doc["sd"].toDouble(), kTrendSd, "sd");
    ExpectClose(doc["moving_range"].toDouble(), kTrendMovingRange, "moving range");
    EXPECT_EQ(doc["sigma"]["estimate"].toString(), "moving-range");
    EXPECT_EQ(doc["sigma"]["how"].toString(), "moving range: sigma = MRbar / 1.128");
    ExpectClose(doc["control_limits"]["upper"].toDouble(),
                kTrendMean + 3 * kTrendMovingRange / 1.128, "upper");
    EXPECT_EQ(doc["limits"]["high"].toDouble(), 450.0);
}

TEST_F(VelkRunsTrendTest, CsvRowsThenFigures) {
    const std::vector<std::string> lines = Trend({"--csv", "--from", "2026-11-02", "--until",
                                                  "2026-11-06", "--sigma", "standard-deviation"});
    ASSERT_EQ(lines.size(), 1u + 5u + 1u + 1u + 13u);
    EXPECT_EQ(lines[0], "run_id,run_uid,started_utc,sample,value,low,high,outside_limits,"
                        "outside_control\r");
    EXPECT_NE(lines[1].find(",2026-11-02T08:00:00.000Z,Batch 13,409.1,380,450,false,false\r"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[6], "\r");
    EXPECT_EQ(lines[7], "figure,value\r");
    EXPECT_EQ(lines[8], "method,Paint A release\r");
    EXPECT_EQ(lines[11], "n,5\r");
    EXPECT_EQ(lines[12], "mean,409.82\r");
    EXPECT_EQ(lines[15], "sigma_estimate,standard-deviation\r");
    const std::string sd = lines[13].substr(3, lines[13].size() - 4);
    ExpectClose(std::stod(sd), kWindowSd, "sd");
}

TEST_F(VelkRunsTrendTest, UnknownResultOrMissingOptionFail) {
    EXPECT_TRUE(Trend({"--result", "eta_50"}, 2).empty());
    std::string out;
    EXPECT_EQ(Run({"--archive", archive, "trend", "--method", "Paint A release"}, &out), 64);
    EXPECT_EQ(Run({"--archive", archive, "trend", "--method", "Paint A release", "--result",
                   "eta_100", "--sigma", "range"},
                  &out),
              64);
}
