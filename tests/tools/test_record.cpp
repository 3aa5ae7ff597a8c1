#include "Conversion.h"
#include "InstrumentSimulator.h"
#include "Reduction.h"
#include "RunSettings.h"
#include "Settings.h"
#include "VelkDoc.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// velk-record as the lab runs it: its own process, a private profile, stderr kept for checks.
class RecordTest : public ::testing::Test {
  protected:
    fs::path dir;
    pid_t pid = -1;

    void SetUp() override {
        char name[] = "/tmp/velk-record-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    fs::path ProfilePath() const { return dir / "config" / "Velk" / "Velk.conf"; }

    void Spawn(std::vector<std::string> args) {
        args.insert(args.begin(), VELK_RECORD_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The exit code, or -1 when the program did not end in time (it is killed then).
    int Wait(int seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int Run(const std::vector<std::string>& args) {
        Spawn(args);
        return Wait();
    }

    std::string Stderr() const { return ReadAll(dir / "stderr.txt"); }

    // The data file File > Save would write for a run that took these readings.
    std::string ExpectedFile(const std::vector<RawReading>& readings, const RunSettings& s) {
        const int n = static_cast<int>(readings.size());
        std::vector<double> d(n), tau(n), ratio(n);
        for (int i = 0; i < n; ++i) {
            const Sample x = ConvertReading(readings[i].rawTau, readings[i].rawD, s.m_head,
                                            s.m_tauRange, s.m_dRange);
            d[i] = x.d;
            tau[i] = x.tau;
            ratio[i] = x.ratio;
        }
        auto doc = std::make_unique<CVelkDoc>();
        ReduceData(d.data(), tau.data(), ratio.data(), n, s.m_dThreshold, s.m_tauThreshold, *doc);
        const fs::path expected = dir / "expected.txt";
        std::string error;
        EXPECT_TRUE(doc->OnSaveDocument(expected, &error)) << error;
        return ReadAll(expected);
    }

    // Every trigger but the last gave a sample: the stop discards the last trigger's reading.
    static std::vector<RawReading> Sampled(const CInstrumentSimulator& sim) {
        std::vector<RawReading> sent = sim.SentReadings();
        EXPECT_FALSE(sent.empty());
        if (!sent.empty()) {
            sent.pop_back();
        }
        return sent;
    }
};

TEST_F(RecordTest, FullRunSavesTheThinnedReadingsWithProfileDefaults) {
    // What the command line leaves out comes from the profile.
    RunSettings stored;
    stored.m_head = 2;
    stored.m_dRange = 1;
    stored.m_dThreshold = 0.5;
    stored.m_t0 = 3.0;
    {
        QSettings profile(QString::fromStdString(ProfilePath().string()), QSettings::IniFormat);
        StoreRunSettings(profile, stored);
    }
    const std::string profileBefore = ReadAll(ProfilePath());

    SimOptions options;
    options.head = 2;
    options.tauRange = 1;
    options.dRange = 1;
    CInstrumentSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const fs::path out = dir / "run.txt";
    ASSERT_EQ(Run({"--port", sim.SlavePath(), "--tau-range", "10", "--t0", "0", "--t1", "0",
                   "--t2=0", "--tau-threshold", "2", "--out", out}),
              0)
        << Stderr();

    RunSettings expected = stored;
    expected.m_tauRange = 1;
    expected.m_tauThreshold = 2;
    const std::vector<RawReading> sampled = Sampled(sim);
    // 5 s at 300 ms: about 16 samples, whatever the machine's load did to single ticks.
    EXPECT_GE(sampled.size(), 10u);
    EXPECT_LE(sampled.size(), 17u);
    EXPECT_EQ(ReadAll(out), ExpectedFile(sampled, expected));
    EXPECT_EQ(ReadAll(ProfilePath()), profileBefore);
}

TEST_F(RecordTest, StopSignalEndsTheRunAndStillSaves) {
    struct Case {
        int signal;
        bool outIsFolder;
        int exitCode;
    };
    for (const Case c : {Case{SIGINT, false, 0}, Case{SIGTERM, true, 3}}) {
        SCOPED_TRACE(c.signal);
        CInstrumentSimulator sim;
        ASSERT_TRUE(sim.Start());
        const fs::path out = dir / (c.outIsFolder ? "folder" : "stopped.txt");
        if (c.outIsFolder) {
            fs::create_directory(out);
            std::ofstream(out / "keep.txt") << "keep";
        }
        Spawn({"--port", sim.SlavePath(), "--t0", "10", "--out", out});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sim.TriggersReceived() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(sim.TriggersReceived(), 3) << Stderr();
        kill(pid, c.signal);
        ASSERT_EQ(Wait(), c.exitCode) << Stderr();
        if (c.outIsFolder) {
            // Nothing replaced, nothing left behind.
            EXPECT_EQ(ReadAll(out / "keep.txt"), "keep");
            EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
            for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
                EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
            }
        } else {
            EXPECT_EQ(ReadAll(out), ExpectedFile(Sampled(sim), RunSettings{}));
        }
    }
}

TEST_F(RecordTest, FailuresHaveTheirOwnExitCodesAndTexts) {
    SimOptions wrongConnect;
    wrongConnect.handshakeFault = HandshakeFault::WrongConnect;
    CInstrumentSimulator sim(wrongConnect);
    ASSERT_TRUE(sim.Start());
    const std::string out = dir / "never.txt";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{"--port", "/dev/velk-no-such-adapter", "--out", out},
         1,
         "Can't open serial port. Select another COM port.\n  /dev/velk-no-such-adapter does "
         "not exist"},
        {{"--port", sim.SlavePath(), "--out", out}, 2, "Communication error."},
        {{"--out", out}, 64, "--port is required"},
        {{"--port", "COM1"}, 64, "--out is required"},
        {{"--port", "COM9", "--out", out}, 64, "COM1 to COM8"},
        {{"--port", "COM1", "--t0", "150", "--out", out},
         64,
         "Please enter a number between 0 and 100."},
        {{"--port", "COM1", "--t1", "-0.1", "--out", out}, 64, "between 0 and 100"},
        {{"--port", "COM1", "--t2", "1,5", "--out", out}, 64, "Please enter a number."},
        {{"--port", "COM1", "--d-threshold", "10.5", "--out", out}, 64, "between 0 and 10."},
        {{"--port", "COM1", "--tau-threshold", "nan", "--out", out}, 64, "between 0 and 10."},
        {{"--port", "COM1", "--head", "ME-99", "--out", out}, 64, "ME-15|ME-30|ME-S"},
        {{"--port", "COM1", "--d-range", "1000", "--out", out}, 64, "1|10|100"},
        {{"--port", "COM1", "--speed", "9600", "--out", out}, 64, "unknown option"},
        {{"--port", "COM1", "--out"}, 64, "--out needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(Run(c.args), c.exitCode) << Stderr();
        EXPECT_NE(Stderr().find(c.says), std::string::npos) << Stderr();
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_FALSE(fs::exists(ProfilePath()));
}

} // namespace
