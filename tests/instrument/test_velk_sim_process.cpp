// SPDX-License-Identifier: GPL-3.0-or-later
#include "Protocol.h"
#include "SerialPort.h"
#include "SpawnProgram.h"
#include "Thermometer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// velk-sim as the lab runs it: the path on the first line, a peer that answers, a clean exit.
TEST(VelkSimProcess, PrintsThePathAndAnswersTheHandshake) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const pid_t pid = SpawnProgram(VELK_SIM_PATH, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    ::close(out[1]);

    FILE* output = ::fdopen(out[0], "r");
    ASSERT_NE(output, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
    std::string path(line);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(path.back(), '\n');
    path.pop_back();

    const std::unique_ptr<ISerialPort> portOwner = CreateSerialPort();
    ISerialPort& port = *portOwner;
    port.SetSettleTime(6);
    port.SetReadTimeouts({2000, 0, 0});
    ASSERT_TRUE(port.OpenDevice(path, kInstrumentLine)) << path;
    EXPECT_TRUE(ConnectHandshake(port));
    port.Close();

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(output);
}

// --thermometer: the thermometer's path is the second line, and it answers the default query
// with the temperature it was given, then with what --temp-file says (how the tests under wine
// turn the bath); a file caught empty mid-write leaves the bath where it was.
TEST(VelkSimProcess, PutsAThermometerOnASecondPty) {
    char bathTemplate[] = "/tmp/velk-bath-XXXXXX";
    const int bathFd = ::mkstemp(bathTemplate);
    ASSERT_GE(bathFd, 0);
    ::close(bathFd);
    const std::string bath = bathTemplate;
    const auto writeBath = [&bath](const char* text) {
        FILE* f = std::fopen(bath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const pid_t pid = SpawnProgram(
        VELK_SIM_PATH, {"--thermometer", "--temp", "31.5", "--temp-file", bath}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 0);
    ::close(out[1]);
    FILE* output = ::fdopen(out[0], "r");
    ASSERT_NE(output, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
    const std::string instrument(line);
    ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
    std::string path(line);
    ASSERT_EQ(path.back(), '\n');
    path.pop_back();
    EXPECT_NE(path + "\n", instrument);

    const std::unique_ptr<ISerialPort> port = CreateSerialPort();
    port->SetSettleTime(6);
    ThermometerSettings settings;
    settings.device = path;
    CThermometer thermometer(*port, settings);
    ASSERT_TRUE(thermometer.Open()) << path;
    // One reading per second of the reader's clock; now is where that clock stands.
    std::int64_t now = 0;
    const auto read = [&]() -> std::optional<double> {
        now += 1000;
        thermometer.Poll(now);
        for (int i = 0; i < 2000 && thermometer.AwaitingAnswer(); ++i) {
            ::usleep(1000); // the peer is another process; the reader itself never waits
            thermometer.Poll(now + 1);
        }
        return thermometer.Current(now + 1);
    };
    EXPECT_EQ(read(), 31.5) << "an empty file moved the bath";
    writeBath("24.5\n");
    EXPECT_EQ(read(), 24.5);
    writeBath("");
    EXPECT_EQ(read(), 24.5);
    thermometer.Close();
    ::unlink(bath.c_str());

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(output);
}

} // namespace
