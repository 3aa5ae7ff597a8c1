// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InstrumentSimulator.h"
#include "SimulatedThermometer.h"

#include <optional>
#include <string>
#include <vector>

struct SimCommandLine {
    SimOptions options;
    // A simulated thermometer on a second pseudo-terminal, with its own options.
    bool thermometer = false;
    ThermometerSimOptions thermometerOptions;
    std::string thermometerBathFile; // --temp-file: the bath follows the number in it
    bool help = false;
    std::string error; // empty when the arguments were understood
};

// Options of velk-sim; arguments exclude the program name.
SimCommandLine ParseSimCommandLine(const std::vector<std::string>& arguments);
std::string SimUsage();
// "T0,T1,T2" in minutes, each 0 or more; nullopt for anything else.
std::optional<RunProgram> ParseRunProgram(const std::string& text);
