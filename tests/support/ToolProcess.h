// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DataFile.h"
#include "FileBytes.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// The command-line programs as scripts run them: their own process, stdout and stderr kept apart,
// in a scratch folder of the test's own.

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

class ToolTest : public ::testing::Test {
  protected:
    ScratchDir scratch{"velk-tool-test"};
    const std::filesystem::path dir = scratch.Path();

    // program and args as a shell command line; the output goes through files in dir.
    Outcome RunProgram(const std::string& program, const std::string& args) {
        const std::string command =
            program + " " + args + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
        const int status = std::system(command.c_str());
        Outcome o;
        o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.out = ReadBytes(dir / "out");
        o.err = ReadBytes(dir / "err");
        return o;
    }

    std::filesystem::path WritePoints(const std::string& name, const std::vector<double>& d,
                                      const std::vector<double>& tau) {
        std::string bytes;
        FormatPoints(d.data(), tau.data(), static_cast<int>(d.size()), bytes);
        const std::filesystem::path path = dir / name;
        WriteBytes(path, bytes);
        return path;
    }

    // A Herschel-Bulkley loop with a point at rest, as a run saves it: 40 points, 20 fitted on the
    // up-curve.
    std::filesystem::path WriteLoop() {
        std::vector<double> d{0}, tau{9};
        for (int i = 1; i <= 20; ++i) {
            d.push_back(10.0 * i);
            tau.push_back(10 + 2 * std::pow(d.back(), 0.6) + 0.3 * std::sin(i));
        }
        for (int i = 19; i >= 1; --i) {
            d.push_back(10.0 * i);
            tau.push_back(9 + 1.8 * std::pow(d.back(), 0.6));
        }
        return WritePoints("loop.txt", d, tau);
    }
};
