// SPDX-License-Identifier: GPL-3.0-or-later
#include "Conversion.h"
#include "FileBytes.h"
#include "InstrumentSimulator.h"
#include "Protocol.h"
#include "Reduction.h"
#include "RunSettings.h"
#include "ScratchDir.h"
#include "Settings.h"
#include "SimCommandLine.h"
#include "SpawnProgram.h"
#include "VelkDoc.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "ThermometerSimulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// velk-record as the lab runs it: its own process, a private profile, stderr kept for checks.
class RecordTest : public ::testing::Test {
  protected:
    ScratchDir scratch{"velk-record-test"};
    const fs::path dir = scratch.Path();
    pid_t pid = -1;

    void SetUp() override {
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    fs::path ProfilePath() const { return dir / "config" / "Velk" / "Velk.conf"; }

    // stderrFd: where the program's stderr goes instead of stderr.txt; -2 leaves it closed.
    void Spawn(std::vector<std::string> args, int stderrFd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stderrFd == -2) {
            posix_spawn_file_actions_addclose(&actions, 2);
        } else if (stderrFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        pid = SpawnProgram(VELK_RECORD_PATH, std::move(args), &actions);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_GT(pid, 0);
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

    std::string Stderr() const { return ReadBytes(dir / "stderr.txt"); }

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
        return ReadBytes(expected);
    }

    void WaitForTriggers(const CInstrumentSimulator& sim, int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sim.TriggersReceived() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(sim.TriggersReceived(), count) << Stderr();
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
    const std::string profileBefore = ReadBytes(ProfilePath());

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
    EXPECT_EQ(ReadBytes(out), ExpectedFile(sampled, expected));
    EXPECT_EQ(ReadBytes(ProfilePath()), profileBefore);
}

// What a pipe's reader has been given; the writer has ended.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// SIGHUP (the terminal closed) and SIGPIPE (stderr piped into `head -1`) used to kill the run;
// a file-size limit killed the save with SIGXFSZ and left its temporary file behind.
TEST_F(RecordTest, StopSignalEndsTheRunAndStillSaves) {
    enum class Err { File, ClosedPipe, Pipe };
    struct Case {
        int signal;
        Err err;
        bool sizeLimit;
        int exitCode;
        const char* says;
    };
    for (const Case c :
         {Case{SIGINT, Err::File, false, 0, ""}, Case{SIGHUP, Err::ClosedPipe, false, 0, ""},
          Case{SIGTERM, Err::Pipe, true, 3, ": File too large."}}) {
        SCOPED_TRACE(c.signal);
        CInstrumentSimulator sim;
        ASSERT_TRUE(sim.Start());
        const fs::path out = dir / "stopped.txt";
        fs::remove(out);
        int pipeFds[2] = {-1, -1};
        if (c.err != Err::File) {
            ASSERT_EQ(pipe(pipeFds), 0);
        }
        if (c.err == Err::ClosedPipe) {
            close(pipeFds[0]);
            pipeFds[0] = -1;
        }
        // Limits pass to the child; a point line is longer than 4 bytes.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        if (c.sizeLimit) {
            rlimit small = old;
            small.rlim_cur = 4;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        Spawn({"--port", sim.SlavePath(), "--t0", "10", "--out", out}, pipeFds[1]);
        setrlimit(RLIMIT_FSIZE, &old);
        if (pipeFds[1] >= 0) {
            close(pipeFds[1]);
        }
        WaitForTriggers(sim, 3);
        kill(pid, c.signal);
        const int exitCode = Wait();
        const std::string said = pipeFds[0] >= 0 ? Drain(pipeFds[0]) : Stderr();
        ASSERT_EQ(exitCode, c.exitCode) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
        }
        if (c.sizeLimit) {
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(ReadBytes(out), ExpectedFile(Sampled(sim), RunSettings{}));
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

// A target that cannot take the file was found only after the run, so a 30-minute run was lost.
TEST_F(RecordTest, UnwritableOutIsRefusedBeforeConnecting) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "readonly.txt") << "kept";
    chmod((dir / "readonly.txt").c_str(), 0444);
    // Root gets a device node of its own, so a faulty save cannot replace the machine's.
    const std::string node = (dir / "null").string();
    const std::string device =
        geteuid() == 0 && mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? node
                                                                                  : "/dev/null";
    const struct {
        std::string out;
        const char* says;
    } cases[] = {
        {(dir / "missing" / "run.txt").string(), "No such file or directory"},
        {(dir / "pipe").string(), "it is a FIFO, not a regular file"},
        {(dir / "folder").string(), "it is a folder, not a regular file"},
        {device, "it is a device, not a regular file"},
        {(dir / "readonly.txt").string(), "Permission denied (the file is read-only)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(Run({"--port", sim.SlavePath(), "--t0", "0", "--out", c.out}), 3);
        EXPECT_NE(Stderr().find("Can't save " + c.out + ": " + c.says + "."), std::string::npos)
            << Stderr();
    }
    EXPECT_TRUE(sim.ReceivedBytes().empty()) << "connected although the run could not be saved";
    EXPECT_EQ(ReadBytes(dir / "readonly.txt"), "kept");
}

// A loopback plug on a pseudo-terminal: every byte sent comes straight back, so the handshake
// and the trigger echoes succeed and no reading ever comes.
class CLoopbackPlug {
  public:
    CLoopbackPlug() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            return;
        }
        m_slavePath = ptsname(m_master);
        // Held open so the line stays up while the program reopens it.
        m_keeper = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        tcgetattr(m_keeper, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_keeper, TCSANOW, &raw);
        m_thread = std::thread([this] { Echo(); });
    }
    ~CLoopbackPlug() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_keeper);
        close(m_master);
    }
    const std::string& SlavePath() const { return m_slavePath; }
    int TriggersEchoed() const { return m_triggers.load(); }

  private:
    void Echo() {
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
                continue;
            }
            std::uint8_t bytes[64];
            const ssize_t got = read(m_master, bytes, sizeof bytes);
            for (ssize_t i = 0; i < got; ++i) {
                m_triggers += bytes[i] == kCmdTrigger ? 1 : 0;
            }
            if (got > 0) {
                [[maybe_unused]] const ssize_t put = write(m_master, bytes, got);
            }
        }
    }

    int m_master = -1;
    int m_keeper = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_triggers{0};
};

// A run without a single reading (a loopback plug, a dead line) emptied an earlier run's file
// and reported success.
TEST_F(RecordTest, RunWithoutReadingsSavesNothingAndEndsWithFour) {
    CLoopbackPlug plug;
    ASSERT_FALSE(plug.SlavePath().empty());
    const fs::path out = dir / "earlier-run.txt";
    std::ofstream(out) << "1,2\r\n";
    Spawn({"--port", plug.SlavePath(), "--t0", "10", "--out", out});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (plug.TriggersEchoed() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(plug.TriggersEchoed(), 1) << Stderr();
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(), 4) << Stderr();
    EXPECT_NE(
        Stderr().find("no reading came from the instrument; " + out.string() + " was not written."),
        std::string::npos)
        << Stderr();
    EXPECT_EQ(ReadBytes(out), "1,2\r\n");
}

// With stderr closed (`2>&-`) the port became descriptor 2 and the progress text went to the
// instrument as stray commands.
// A clipped reading looks like a plateau: the run is saved (exit 0) but stderr must warn.
// A hang-up used to go unnoticed until the run's time was up, and then exit 0: it must end the
// run at once, save what came and exit 4.
TEST_F(RecordTest, OutOfRangeWarnsAndHangUpEndsEarlyWithFour) {
    struct Case {
        int clipAfter;
        int hangUpAfter;
        int exitCode;
        const char* says;
    };
    for (const Case c : {Case{10, -1, 0, "were out of range in Tau"},
                         Case{-1, 4, 4, "velk-record: run ended early"}}) {
        SCOPED_TRACE(c.exitCode);
        SimOptions options;
        options.clipAfterReadings = c.clipAfter;
        options.hangUpAfterReadings = c.hangUpAfter;
        CInstrumentSimulator sim(options);
        ASSERT_TRUE(sim.Start());
        const fs::path out = dir / "run.txt";
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(
            Run({"--port", sim.SlavePath(), "--t0", c.hangUpAfter >= 0 ? "10" : "0", "--out", out}),
            c.exitCode)
            << Stderr();
        EXPECT_NE(Stderr().find(c.says), std::string::npos) << Stderr();
        EXPECT_NE(Stderr().find("velk-record: warning: "), std::string::npos) << Stderr();
        if (c.hangUpAfter >= 0) {
            // A 10-minute run that ends with the line, every reading that came saved.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
            EXPECT_NE(Stderr().find("stopped answering after"), std::string::npos);
            EXPECT_EQ(ReadBytes(out), ExpectedFile(sim.SentReadings(), RunSettings{}));
        } else {
            EXPECT_EQ(ReadBytes(out), ExpectedFile(Sampled(sim), RunSettings{}));
        }
    }
}

// A thermometer read on a second pty: a bath out of tolerance and a thermometer that falls
// silent are warned of on stderr, the run goes on to its end with status 0, and the data file
// stays the two-column file; a thermometer port that cannot be opened stops before the run.
TEST_F(RecordTest, ThermometerWarningsLeaveTheRunAndItsFileAlone) {
    struct Case {
        double tempC;
        ThermometerFault fault;
        const char* says;
    };
    for (const Case c : {Case{25.5, ThermometerFault::None, "out of tolerance"},
                         Case{25.0, ThermometerFault::Silence, "thermometer is not answering"}}) {
        SCOPED_TRACE(c.says);
        CInstrumentSimulator sim;
        ASSERT_TRUE(sim.Start());
        ThermometerSimOptions options;
        options.temperatureC = c.tempC;
        options.fault = c.fault;
        options.faultAfter = 2;
        CThermometerSimulator thermo(options);
        ASSERT_TRUE(thermo.Start());
        const fs::path out = dir / "run.txt";
        ASSERT_EQ(
            Run({"--port", sim.SlavePath(), "--t0", "0", "--out", out, "--temp-port",
                 thermo.SlavePath(), "--temp-set", "25", "--temp-tol", "0.2", "--no-archive"}),
            0)
            << Stderr();
        EXPECT_NE(Stderr().find(c.says), std::string::npos) << Stderr();
        EXPECT_NE(Stderr().find("velk-record: temperature: "), std::string::npos) << Stderr();
        EXPECT_EQ(ReadBytes(out), ExpectedFile(Sampled(sim), RunSettings{}));
    }
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    EXPECT_EQ(Run({"--port", sim.SlavePath(), "--t0", "0", "--out", dir / "none.txt", "--temp-port",
                   (dir / "no-such-tty").string(), "--no-archive"}),
              1);
    EXPECT_NE(Stderr().find("thermometer's port"), std::string::npos) << Stderr();
    EXPECT_FALSE(fs::exists(dir / "none.txt"));
}

TEST_F(RecordTest, ClosedStderrDoesNotSendTextToTheInstrument) {
    CInstrumentSimulator sim;
    ASSERT_TRUE(sim.Start());
    const fs::path out = dir / "run.txt";
    Spawn({"--port", sim.SlavePath(), "--t0", "10", "--out", out}, -2);
    WaitForTriggers(sim, 3);
    kill(pid, SIGINT);
    ASSERT_EQ(Wait(), 0);
    for (const std::uint8_t byte : sim.ReceivedBytes()) {
        EXPECT_TRUE(byte == kCmdSync || byte == kCmdConnect || byte == kCmdTrigger)
            << "stray byte " << int(byte);
    }
    EXPECT_EQ(ReadBytes(out), ExpectedFile(Sampled(sim), RunSettings{}));
}

// Ctrl+C sat out the port's read time-out (seconds) before it acted. With a slow instrument the
// program is waiting for the echo of '#' when the signal comes: a prompt stop sends nothing
// more, a late one still sends the trigger after the echo.
TEST_F(RecordTest, StopSignalWakesAWaitingRead) {
    SimOptions slow;
    slow.answerDelayMs = 1000;
    CInstrumentSimulator sim(slow);
    ASSERT_TRUE(sim.Start());
    const fs::path out = dir / "run.txt";
    Spawn({"--port", sim.SlavePath(), "--t0", "10", "--out", out});
    // The handshake ends with 'C'; the run's first command is the '#' before the trigger.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::uint8_t> sent;
    while (std::chrono::steady_clock::now() < deadline) {
        sent = sim.ReceivedBytes();
        if (sent.size() >= 3 && sent.back() == kCmdSync) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(sent.size() >= 3 && sent.back() == kCmdSync) << Stderr();
    const auto signalled = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(), 4) << Stderr();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    EXPECT_EQ(sim.ReceivedBytes(), sent)
        << "the stop waited for the answer; it took " << took.count() << " ms";
}

// The simulated instrument used to ramp 0 -> 3.3 -> 0 1/s every 4.8 s whatever the run's times
// said, so a run showed many loops. With the same program on both sides a run is one curve:
// up over T1, a hold of T2 at the top, down over T1, and rest until the run ends.
TEST_F(RecordTest, SimulatorFollowsTheRunProgramOfTheRecording) {
    const SimCommandLine command = ParseSimCommandLine({"--program", "0,0.1,0.05"});
    ASSERT_TRUE(command.error.empty()) << command.error;
    CInstrumentSimulator sim(command.options);
    ASSERT_TRUE(sim.Start());
    const fs::path out = dir / "program.txt";
    ASSERT_EQ(
        Run({"--port", sim.SlavePath(), "--t0", "0", "--t1", "0.1", "--t2", "0.05", "--out", out}),
        0)
        << Stderr();
    const std::vector<RawReading> sampled = Sampled(sim);
    std::vector<double> d;
    for (const RawReading& r : sampled) {
        d.push_back(ConvertReading(r.rawTau, r.rawD, 0, 0, 0).d);
    }
    // 6 s up, 3 s held, 6 s down and the 5 s every run adds: about 66 samples at 300 ms.
    ASSERT_GE(d.size(), 55u);
    // The direction of every step larger than the noise, runs of one direction merged.
    std::string shape;
    for (std::size_t i = 1; i < d.size(); ++i) {
        const char step = d[i] > d[i - 1] + 0.05 ? 'u' : d[i] < d[i - 1] - 0.05 ? 'd' : 0;
        if (step != 0 && (shape.empty() || shape.back() != step)) {
            shape += step;
        }
    }
    EXPECT_EQ(shape, "ud");
    // The hold: the top rate for 3 s in one stretch, then rest at the end.
    const double top = *std::max_element(d.begin(), d.end());
    EXPECT_NEAR(top, 3.3, 0.1);
    std::vector<std::size_t> held;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] > top - 0.1) {
            held.push_back(i);
        }
    }
    EXPECT_GE(held.size(), 9u);
    EXPECT_LE(held.size(), 13u);
    EXPECT_EQ(held.back() - held.front() + 1, held.size());
    EXPECT_NEAR(d.back(), 0.0, 2e-4); // rest, to a count of the D word
    EXPECT_EQ(ReadBytes(out),
              ExpectedFile(sampled, RunSettings{.m_t0 = 0, .m_t1 = 0.1, .m_t2 = 0.05}));
}

// A method file written by hand drives the run: its settings replace the profile's, the results
// are printed and stored with the run, and a FAIL exits 5 after the file is saved. A run that
// ended early exits 4 even when its verdict is FAIL. Options the method sets are refused.
TEST_F(RecordTest, MethodSetsTheRunAndItsVerdictExitsFive) {
    const fs::path method = dir / "method.json";
    std::ofstream(method, std::ios::binary) << R"({"name": "Sim check", "version": 4,
        "instrument": {"head": "ME-15", "tau_range": 1, "d_range": 1, "t0": 0, "t1": 0.1,
                       "t2": 0.05, "d_threshold": 1, "tau_threshold": 1},
        "required_fields": ["sample"],
        "analysis": {"segment": "up", "model": "newton"},
        "results": [
          {"name": "tau_2", "type": "stress_at", "d": 2, "unit": "Pa"},
          {"name": "eta_2", "type": "viscosity_at", "d": 2, "unit": "mPa·s", "low": 1e9}]})";
    {
        // The method needs a sample name, and sets T1 itself.
        CInstrumentSimulator sim;
        ASSERT_TRUE(sim.Start());
        EXPECT_EQ(Run({"--port", sim.SlavePath(), "--method", method, "--out", dir / "x.txt"}), 64);
        EXPECT_NE(Stderr().find("needs --sample"), std::string::npos) << Stderr();
        EXPECT_EQ(Run({"--port", sim.SlavePath(), "--method", method, "--sample", "A", "--t1", "2",
                       "--out", dir / "x.txt"}),
                  64);
        EXPECT_NE(Stderr().find("sets --t1"), std::string::npos) << Stderr();
        // A method's temperature set-point and tolerance are the run's too.
        const fs::path tempered = dir / "tempered.json";
        std::ofstream(tempered, std::ios::binary) << R"({"name": "At 25 C", "version": 1,
            "instrument": {"temp_set_c": 25, "temp_tol_k": 0.2},
            "results": [{"name": "temp", "type": "temperature"}]})";
        EXPECT_EQ(Run({"--port", sim.SlavePath(), "--method", tempered, "--temp-tol", "1", "--out",
                       dir / "x.txt"}),
                  64);
        EXPECT_NE(Stderr().find("sets --temp-tol"), std::string::npos) << Stderr();
        EXPECT_FALSE(fs::exists(dir / "x.txt"));
    }
    const SimCommandLine command = ParseSimCommandLine({"--program", "0,0.1,0.05"});
    CInstrumentSimulator sim(command.options);
    ASSERT_TRUE(sim.Start());
    const fs::path out = dir / "method-run.txt";
    const fs::path stdoutPath = dir / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid = SpawnProgram(VELK_RECORD_PATH,
                       {"--port", sim.SlavePath(), "--method", method.string(), "--sample",
                        "Batch 7", "--out", out.string()},
                       &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Wait(60), 5) << Stderr();
    // Saved first, with the method's times.
    EXPECT_EQ(ReadBytes(out),
              ExpectedFile(Sampled(sim), RunSettings{.m_t0 = 0, .m_t1 = 0.1, .m_t2 = 0.05}));
    const std::string printed = ReadBytes(stdoutPath);
    EXPECT_NE(printed.find("method \"Sim check\" version 4"), std::string::npos) << printed;
    EXPECT_NE(printed.find("verdict: FAIL"), std::string::npos) << printed;

    // The archive has the method, the run's method and verdict, and the results.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(
            QString::fromStdString((dir / ".local" / "share" / "Velk" / "runs.sqlite").string()));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("SELECT r.method_version, r.verdict, m.name, r.sample FROM runs r"
                           " JOIN methods m ON m.uid = r.method_uid AND m.version ="
                           " r.method_version"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 4);
        EXPECT_EQ(q.value(1).toString(), "fail");
        EXPECT_EQ(q.value(2).toString(), "Sim check");
        EXPECT_EQ(q.value(3).toString(), "Batch 7");
        ASSERT_TRUE(q.exec("SELECT name, value, unit, low, high, pass, reason FROM results"
                           " ORDER BY idx"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), "tau_2");
        EXPECT_GT(q.value(1).toDouble(), 0.0);
        EXPECT_TRUE(q.value(5).isNull());
        // The same run and method by name from the archive: velk-fit's JSON gives the numbers
        // the archive keeps, to the bit.
        const double stored = q.value(1).toDouble();
        const fs::path json = dir / "fit.json";
        const std::string command = std::string(VELK_FIT_PATH) +
                                    " --run 1 --method 'Sim check' --json >" + json.string() +
                                    " 2>" + (dir / "fit.err").string();
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 5) << ReadBytes(dir / "fit.err");
        const std::string fitted = ReadBytes(json);
        const QJsonObject root =
            QJsonDocument::fromJson(QByteArray::fromStdString(fitted)).object();
        EXPECT_EQ(root["verdict"].toString(), "fail") << fitted;
        EXPECT_EQ(root["results"].toArray()[0].toObject()["value"].toDouble(), stored) << fitted;
        EXPECT_NE(fitted.find("\"version\":4"), std::string::npos) << fitted;
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), "eta_2");
        EXPECT_EQ(q.value(2).toString(), "mPa·s");
        EXPECT_EQ(q.value(3).toDouble(), 1e9);
        EXPECT_TRUE(q.value(4).isNull());
        EXPECT_EQ(q.value(5).toInt(), 0);
    }
    QSqlDatabase::removeDatabase("check");

    // Ended early and FAIL: 4.
    SimOptions options;
    options.hangUpAfterReadings = 4;
    CInstrumentSimulator hangUp(options);
    ASSERT_TRUE(hangUp.Start());
    EXPECT_EQ(Run({"--port", hangUp.SlavePath(), "--method", method, "--sample", "B", "--out",
                   dir / "early.txt"}),
              4)
        << Stderr();
    EXPECT_TRUE(fs::exists(dir / "early.txt"));
}

} // namespace
