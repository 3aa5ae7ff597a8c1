// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <spawn.h>
#include <string>
#include <vector>

extern char** environ;

// Starts program with args in a process of its own, in this environment, its descriptors set up
// by actions. The child's id, or -1 when it could not start.
inline pid_t SpawnProgram(const std::string& program, std::vector<std::string> args,
                          const posix_spawn_file_actions_t* actions) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}
