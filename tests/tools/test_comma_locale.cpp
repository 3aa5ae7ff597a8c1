// SPDX-License-Identifier: GPL-3.0-or-later
// Every tool run as an operator with a German desktop runs it: under a locale that writes 1,5.
// Files, JSON, CSV and the archive listing keep "." and the same numbers; what people read follows
// the locale. A parser or printer that took the locale's comma showed up only on such machines.
#include "ArchiveStore.h"
#include "CommaLocale.h"
#include "Conversion.h"
#include "DataFile.h"
#include "InstrumentSimulator.h"
#include "SpawnProgram.h"
#include "StatsTestSupport.h"
#include "ToolProcess.h"

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class CommaLocaleTool : public ToolTest {
  protected:
    void SetUp() override {
        const bool made = UseCommaLocale();
        UseCLocale();
        if (!made) {
            GTEST_SKIP() << "no decimal-comma locale could be made";
        }
    }

    // program with args, in the C locale or the comma locale.
    Outcome Run(bool comma, const std::string& program, const std::string& args) {
        const std::string locale =
            comma ? std::string("LOCPATH=") + VELK_TEST_LOCPATH + " LC_ALL=de_DE.UTF-8 "
                  : std::string("LC_ALL=C.UTF-8 ");
        return RunProgram("env " + locale + program, args);
    }

    // The C locale's text as the comma locale writes it: every decimal point between digits a
    // comma.
    static std::string WithCommas(const std::string& text) {
        return std::regex_replace(text, std::regex(R"((\d)\.(\d))"), "$1,$2");
    }

    // An archive with one run of synthetic readings, as velk-record leaves it.
    std::string MakeArchive() {
        const std::string path = (dir / "runs.sqlite").string();
        CArchiveStore store;
        EXPECT_TRUE(store.OpenLocal(QString::fromStdString(path)));
        RunInfo info;
        info.startedUtc = QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0, 250), Qt::UTC);
        info.t0 = 0.25;
        info.t1 = 0.5;
        info.dThreshold = 0.5;
        info.tauThreshold = 0.5;
        info.sample = "Honig";
        const qint64 id = *store.InsertRun(info);
        std::vector<ArchivedSample> samples;
        for (int i = 0; i < 40; ++i) {
            const auto rawTau = static_cast<std::uint16_t>(32800 + 300 * (i < 20 ? i : 40 - i));
            const auto rawD = static_cast<std::uint16_t>(32800 + 500 * (i < 20 ? i : 40 - i));
            const Sample s = ConvertReading(rawTau, rawD, 1, 1, 0);
            samples.push_back({i, 300 * i, rawTau, rawD, s.d, s.tau, s.ratio, 0, 24.5 + 0.02 * i});
        }
        EXPECT_TRUE(store.AppendSamples(id, samples));
        EXPECT_TRUE(store.EndRun(id, info.startedUtc.addMSecs(12100), EndReason::Time));
        return path;
    }
};

TEST_F(CommaLocaleTool, VelkFitJsonKeepsPointsAndTheTableFollowsTheLocale) {
    const std::string in = WriteLoop().string();
    const Outcome jsonC = Run(false, VELK_FIT_PATH, "--in " + in + " --json");
    const Outcome jsonComma = Run(true, VELK_FIT_PATH, "--in " + in + " --json");
    ASSERT_EQ(jsonC.exitCode, 0) << jsonC.err;
    ASSERT_EQ(jsonComma.exitCode, 0) << jsonComma.err;
    EXPECT_EQ(jsonComma.out, jsonC.out);

    const Outcome tableC = Run(false, VELK_FIT_PATH, "--in " + in);
    const Outcome tableComma = Run(true, VELK_FIT_PATH, "--in " + in);
    ASSERT_EQ(tableComma.exitCode, 0) << tableComma.err;
    EXPECT_NE(tableC.out, WithCommas(tableC.out)) << "no decimals to compare";
    EXPECT_EQ(tableComma.out, WithCommas(tableC.out));
}

// The listing is for scripts and the export is a data file: the same bytes in any locale, the
// duration and the temperature in the text and in --json alike.
TEST_F(CommaLocaleTool, VelkRunsListsAndExportsWithPoints) {
    const std::string archive = MakeArchive();
    const Outcome listC = Run(false, VELK_RUNS_PATH, "--archive " + archive + " list");
    const Outcome listComma = Run(true, VELK_RUNS_PATH, "--archive " + archive + " list");
    ASSERT_EQ(listComma.exitCode, 0) << listComma.err;
    EXPECT_NE(listC.out.find("\t12.100\t\t24.89\t\n"), std::string::npos) << listC.out;
    EXPECT_EQ(listComma.out, listC.out);
    const Outcome jsonC = Run(false, VELK_RUNS_PATH, "--archive " + archive + " list --json");
    const Outcome jsonComma = Run(true, VELK_RUNS_PATH, "--archive " + archive + " list --json");
    ASSERT_EQ(jsonComma.exitCode, 0) << jsonComma.err;
    EXPECT_NE(jsonC.out.find("\"duration_s\":12.1,"), std::string::npos) << jsonC.out;
    EXPECT_EQ(jsonComma.out, jsonC.out);

    for (const bool comma : {false, true}) {
        const std::string out = (dir / (comma ? "comma.txt" : "c.txt")).string();
        const Outcome o =
            Run(comma, VELK_RUNS_PATH,
                "--archive " + archive + " export 1 --out " + out + " --d-threshold 0.1");
        ASSERT_EQ(o.exitCode, 0) << o.err;
    }
    EXPECT_EQ(ReadBytes(dir / "comma.txt"), ReadBytes(dir / "c.txt"));
}

// A trend goes into spreadsheets and LIMS as CSV and JSON: "." in every number in any locale,
// and ',' only between fields.
TEST_F(CommaLocaleTool, VelkRunsTrendKeepsPoints) {
    const std::string archive = (dir / "stats.sqlite").string();
    {
        CArchiveStore store;
        ASSERT_TRUE(store.OpenLocal(QString::fromStdString(archive)));
        MakeStatsArchive(store);
    }
    for (const char* format : {" --csv", " --json", ""}) {
        const std::string args =
            "--archive " + archive + " trend --method 'Paint A release' --result eta_100" + format;
        const Outcome c = Run(false, VELK_RUNS_PATH, args);
        const Outcome comma = Run(true, VELK_RUNS_PATH, args);
        ASSERT_EQ(comma.exitCode, 0) << comma.err;
        EXPECT_NE(c.out.find("415.6875"), std::string::npos) << c.out;
        EXPECT_EQ(comma.out, c.out) << format;
    }
}

// The report reads its points and prints its numbers the same way in any locale.
TEST_F(CommaLocaleTool, VelkReportHasTheSameNumbers) {
    const std::string in = WriteLoop().string();
    std::string text[2];
    for (const bool comma : {false, true}) {
        const std::string pdf = (dir / (comma ? "comma.pdf" : "c.pdf")).string();
        const Outcome o = Run(comma, VELK_REPORT_PATH, "--in " + in + " --out " + pdf);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        text[comma] = RunProgram("pdftotext", pdf + " -").out;
    }
    ASSERT_FALSE(text[0].empty());
    EXPECT_EQ(text[1], text[0]);
}

TEST_F(CommaLocaleTool, VelkPlotDrawsTheSamePicture) {
    const std::string in = WriteLoop().string();
    for (const char* ext : {"svg", "png"}) {
        SCOPED_TRACE(ext);
        for (const bool comma : {false, true}) {
            const std::string out = (dir / (std::string(comma ? "comma." : "c.") + ext)).string();
            const Outcome o = Run(comma, VELK_PLOT_PATH, "--in " + in + " --mode tau --out " + out);
            ASSERT_EQ(o.exitCode, 0) << o.err;
        }
        EXPECT_EQ(ReadBytes(dir / (std::string("comma.") + ext)),
                  ReadBytes(dir / (std::string("c.") + ext)));
    }
}

// Options with decimals are typed with a point, as the usage shows them; velk-sim takes them
// under a comma locale and starts.
TEST_F(CommaLocaleTool, VelkSimTakesDecimalOptions) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    ::setenv("LOCPATH", VELK_TEST_LOCPATH, 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    const pid_t pid =
        SpawnProgram(VELK_SIM_PATH, {"--flow-index", "0.5", "--max-rate", "2.5"}, &actions);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ASSERT_GT(pid, 0);
    std::string line;
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(pipeFds[0]);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(line.rfind("/dev/", 0), 0u) << "velk-sim did not start: \"" << line << "\"";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// velk-record under a comma locale: minutes typed with a point, and a data file of "D,tau" lines
// whose numbers use points and read back as the run's readings.
TEST_F(CommaLocaleTool, VelkRecordWritesPoints) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    const std::string out = (dir / "run.txt").string();
    const Outcome o =
        Run(true,
            "HOME=" + dir.string() + " XDG_CONFIG_HOME=" + (dir / "config").string() + " " +
                VELK_RECORD_PATH,
            "--port " + sim.SlavePath() + " --t0 0.02 --d-threshold 0 --no-archive --out " + out);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::string bytes = ReadBytes(out);
    const std::regex line(R"(-?[0-9.]+(e[-+][0-9]+)?,-?[0-9.]+(e[-+][0-9]+)?\r\n)");
    int lines = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string one = bytes.substr(at, end + 1 - at);
        EXPECT_TRUE(std::regex_match(one, line)) << one;
        at = end + 1;
        ++lines;
    }
    EXPECT_GT(lines, 2);
}

} // namespace
