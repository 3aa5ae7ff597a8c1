// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InstrumentSimulator.h"

#include <string>
#include <vector>

struct SimCommandLine {
    SimOptions options;
    bool help = false;
    std::string error; // empty when the arguments were understood
};

// Options of velk-sim; arguments exclude the program name.
SimCommandLine ParseSimCommandLine(const std::vector<std::string>& arguments);
std::string SimUsage();
