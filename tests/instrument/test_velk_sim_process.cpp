// SPDX-License-Identifier: GPL-3.0-or-later
#include "Protocol.h"
#include "SerialPort.h"
#include "SpawnProgram.h"
#include "Thermometer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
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
// with the temperature it was given.
TEST(VelkSimProcess, PutsAThermometerOnASecondPty) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const pid_t pid = SpawnProgram(VELK_SIM_PATH, {"--thermometer", "--temp", "31.5"}, &actions);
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
    thermometer.Poll(0);
    for (int i = 0; i < 2000 && !thermometer.Current(1).has_value(); ++i) {
        ::usleep(1000); // the peer is another process; the reader itself never waits
        thermometer.Poll(1);
    }
    ASSERT_TRUE(thermometer.Current(1).has_value());
    EXPECT_DOUBLE_EQ(*thermometer.Current(1), 31.5);
    thermometer.Close();

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(output);
}

} // namespace
