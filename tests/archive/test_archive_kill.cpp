// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"
#include "ArchiveTestSupport.h"
#include "RunRecorder.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

long long MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// kill -9 in the middle of a run: every reading handed over at least 1.5 s before the kill is in
// the archive, exactly as read, and nothing that was not read is.
TEST(ArchiveKill, SigkillLosesAtMostTheLastSecondAndAHalf) {
    TempDir dir;
    const std::string path = dir.File("runs.sqlite").toStdString();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Fast readings keep the test short; the recorder's commit period is what is under test.
    const char* argv[] = {VELK_KILL_HELPER, path.c_str(), "100", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(
        posix_spawn(&pid, VELK_KILL_HELPER, &actions, nullptr, const_cast<char**>(argv), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    FILE* lines = fdopen(out[0], "r");
    std::map<int, long long> handedAt;
    int idx = 0;
    long long at = 0;
    // Killed 2.2 s after the first reading: readings up to 0.7 s must have survived.
    long long first = -1;
    long long killedAt = 0;
    while (std::fscanf(lines, "%d %lld", &idx, &at) == 2) {
        handedAt[idx] = at;
        first = first < 0 ? at : first;
        if (at - first >= 2200) {
            kill(pid, SIGKILL);
            killedAt = MonotonicMs();
            break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::fclose(lines);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the helper ended early";

    CArchiveStore store;
    ASSERT_TRUE(store.OpenLocal(QString::fromStdString(path)));
    const std::vector<RunSummary> runs = *store.ListRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].endReason.has_value());
    const std::vector<ArchivedSample> samples = *store.LoadSamples(runs[0].id);
    int due = 0;
    for (const auto& [i, when] : handedAt) {
        if (when <= killedAt - 1500) {
            due = i + 1;
        }
    }
    EXPECT_GE(due, 5);
    EXPECT_GE(static_cast<int>(samples.size()), due) << "readings older than 1.5 s were lost";
    EXPECT_LE(samples.size(), handedAt.size() + 1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ExpectSameSample(samples[i], SyntheticSample(static_cast<int>(i)));
    }
    RecordProperty("kept", static_cast<int>(samples.size()));
    RecordProperty("handed_over", static_cast<int>(handedAt.size()));
}

} // namespace
