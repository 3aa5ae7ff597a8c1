// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "InstrumentSimulator.h"
#include "SimCommandLine.h"
#include "ThermometerSimulator.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    PrepareTool();
    const SimCommandLine command =
        ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const CTool tool("velk-sim", SimUsage());
    if (command.help) {
        return tool.Help();
    }
    if (!command.error.empty()) {
        // velk-sim has always ended bad usage with 2, not the other tools' 64.
        tool.BadUsage(command.error);
        return 2;
    }
    // Blocked before the simulator's thread starts, so only sigwait below ever sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CInstrumentSimulator simulator(command.options);
    if (!simulator.Start()) {
        std::perror("velk-sim: cannot open a pseudo-terminal");
        return 1;
    }
    std::printf("%s\n", simulator.SlavePath().c_str());
    CThermometerSimulator thermometer(command.thermometerOptions);
    thermometer.FollowBathFile(command.thermometerBathFile);
    if (command.thermometer) {
        if (!thermometer.Start()) {
            std::perror("velk-sim: cannot open a pseudo-terminal for the thermometer");
            return 1;
        }
        std::printf("%s\n", thermometer.SlavePath().c_str());
    }
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    thermometer.Stop();
    simulator.Stop();
    return 0;
}
