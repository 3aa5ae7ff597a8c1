// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "RunExport.h"
#include "SpawnProgram.h"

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
        RunInfo b = SyntheticInfo("Oil");
        b.startedUtc = a.startedUtc.addDays(1);
        b.head = 2;
        newer = *store.InsertRun(b);
    }

    int Run(std::vector<std::string> args, std::string* out = nullptr) {
        const std::string outPath = (dir.Path() / "stdout").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const pid_t pid = SpawnProgram(VELK_RUNS_PATH, std::move(args), &actions);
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

TEST_F(VelkRunsTest, ListPrintsOneTabSeparatedLinePerRunNewestFirst) {
    std::string out;
    ASSERT_EQ(Run({"--archive", archive, "list"}, &out), 0);
    const std::string want =
        std::to_string(newer) + "\t2026-12-18T09:30:00.250Z\t\t\tOil\tDana\tME-S\t10\t1\t0\t\n" +
        std::to_string(older) +
        "\t2026-12-17T09:30:00.250Z\t2026-12-17T09:31:05.500Z\ttime\tHoney lot 4\tDana\tME-30\t10\t"
        "1\t60\t65.250\n";
    EXPECT_EQ(out, want);
    ASSERT_EQ(Run({"--archive", archive, "list", "--filter", "honey"}, &out), 0);
    EXPECT_EQ(out.substr(0, out.find('\t')), std::to_string(older));
    ASSERT_EQ(
        Run({"--archive", archive, "list", "--from", "2026-12-18", "--until", "2026-12-18"}, &out),
        0);
    EXPECT_EQ(out.substr(0, out.find('\t')), std::to_string(newer));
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

} // namespace
