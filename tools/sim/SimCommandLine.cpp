// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimCommandLine.h"

#include "CommandLine.h"
#include "DataFile.h"
#include "Instrument.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>

namespace {

struct NumberOption {
    const char* name;
    const char* help;
    std::function<void(SimOptions&, double)> set;
};

const NumberOption kNumberOptions[] = {
    {"--yield-stress", "yield stress in Pa", [](SimOptions& o, double v) { o.yieldStress = v; }},
    {"--consistency", "consistency in Pa*s^n", [](SimOptions& o, double v) { o.consistency = v; }},
    {"--flow-index", "flow index n", [](SimOptions& o, double v) { o.flowIndex = v; }},
    {"--thixotropy", "extra stress of the rested fluid, fraction",
     [](SimOptions& o, double v) { o.thixotropy = v; }},
    {"--max-rate", "top shear rate in 1/s", [](SimOptions& o, double v) { o.maxShearRate = v; }},
    {"--ramp-up", "seconds from rest to the top rate",
     [](SimOptions& o, double v) { o.rampUpSeconds = v; }},
    {"--ramp-down", "seconds from the top rate back to rest",
     [](SimOptions& o, double v) { o.rampDownSeconds = v; }},
    {"--idle", "seconds without a trigger after which the next one starts the program again",
     [](SimOptions& o, double v) { o.idleSeconds = v; }},
    {"--noise", "relative noise amplitude", [](SimOptions& o, double v) { o.noise = v; }},
    {"--seed", "noise seed",
     [](SimOptions& o, double v) { o.seed = static_cast<std::uint32_t>(v); }},
    {"--head", "head index the words are encoded for (below)",
     [](SimOptions& o, double v) { o.head = static_cast<int>(v); }},
    {"--tau-range", "Tau range index (below)",
     [](SimOptions& o, double v) { o.tauRange = static_cast<int>(v); }},
    {"--d-range", "D range index (below)",
     [](SimOptions& o, double v) { o.dRange = static_cast<int>(v); }},
    {"--extra-byte-after", "send a fifth byte after reading N (0-based)",
     [](SimOptions& o, double v) { o.extraByteAfterReading = static_cast<int>(v); }},
    {"--lose-byte-in", "drop the last byte of reading N (0-based)",
     [](SimOptions& o, double v) { o.lostByteInReading = static_cast<int>(v); }},
    {"--delay", "wait MS milliseconds before every answer",
     [](SimOptions& o, double v) { o.answerDelayMs = static_cast<int>(v); }},
    {"--hang-up-after", "close the line on the first command after N readings",
     [](SimOptions& o, double v) { o.hangUpAfterReadings = static_cast<int>(v); }},
    {"--clip-after", "from reading N (0-based) on, the Tau word is 65535: out of range",
     [](SimOptions& o, double v) { o.clipAfterReadings = static_cast<int>(v); }},
};

struct ThermometerOption {
    const char* name;
    const char* help;
    std::function<void(ThermometerSimOptions&, double)> set;
};

const ThermometerOption kThermometerOptions[] = {
    {"--temp", "the thermometer's temperature in degrees C (default 25)",
     [](ThermometerSimOptions& o, double v) { o.temperatureC = v; }},
    {"--temp-drift", "its drift in K per minute from the first query",
     [](ThermometerSimOptions& o, double v) { o.driftKPerMin = v; }},
    {"--temp-noise", "its noise amplitude in K",
     [](ThermometerSimOptions& o, double v) { o.noiseK = v; }},
    {"--temp-fault-after", "answers given before --temp-fault starts (default 0)",
     [](ThermometerSimOptions& o, double v) { o.faultAfter = static_cast<int>(v); }},
};

std::optional<ThermometerFault> ParseThermometerFault(const std::string& word) {
    if (word == "silence") {
        return ThermometerFault::Silence;
    }
    if (word == "garbage") {
        return ThermometerFault::Garbage;
    }
    if (word == "hang-up") {
        return ThermometerFault::HangUp;
    }
    return std::nullopt;
}

} // namespace

std::optional<RunProgram> ParseRunProgram(const std::string& text) {
    double times[3] = {};
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', from);
        if ((comma == std::string::npos) != (i == 2)) {
            return std::nullopt;
        }
        const std::optional<double> value =
            ParseNumber(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (!value || !(*value >= 0.0)) {
            return std::nullopt;
        }
        times[i] = *value;
        from = comma + 1;
    }
    return RunProgram{times[0], times[1], times[2]};
}

SimCommandLine ParseSimCommandLine(const std::vector<std::string>& arguments) {
    SimCommandLine result;
    CArguments args(arguments);
    while (args.Next()) {
        const std::string& arg = args.Name();
        if (args.IsHelp()) {
            result.help = true;
        } else if (arg == "--silent") {
            result.options.silent = true;
        } else if (arg == "--wrong-sync") {
            result.options.handshakeFault = HandshakeFault::WrongSync;
        } else if (arg == "--wrong-connect") {
            result.options.handshakeFault = HandshakeFault::WrongConnect;
        } else if (arg == "--thermometer") {
            result.thermometer = true;
        } else if (arg == "--temp-fault") {
            const std::optional<std::string> word = args.Value();
            const std::optional<ThermometerFault> fault =
                word ? ParseThermometerFault(*word) : std::nullopt;
            if (!fault) {
                result.error = "--temp-fault needs silence, garbage or hang-up";
                return result;
            }
            result.thermometerOptions.fault = *fault;
        } else if (arg == "--temp-file") {
            const std::optional<std::string> file = args.Value();
            if (!file || file->empty()) {
                result.error = "--temp-file needs a file";
                return result;
            }
            result.thermometerBathFile = *file;
        } else if (arg == "--program") {
            const std::optional<std::string> text = args.Value();
            const std::optional<RunProgram> program = text ? ParseRunProgram(*text) : std::nullopt;
            if (!program) {
                result.error = "--program needs T0,T1,T2: three times in minutes, 0 or more";
                return result;
            }
            SetRunProgram(result.options, *program);
        } else {
            const NumberOption* option = nullptr;
            for (const auto& candidate : kNumberOptions) {
                if (arg == candidate.name) {
                    option = &candidate;
                }
            }
            const ThermometerOption* thermometerOption = nullptr;
            for (const auto& candidate : kThermometerOptions) {
                if (arg == candidate.name) {
                    thermometerOption = &candidate;
                }
            }
            if (option == nullptr && thermometerOption == nullptr) {
                result.error = "unknown option " + arg;
                return result;
            }
            const std::optional<std::string> text = args.Value();
            const std::optional<double> value = text ? ParseNumber(*text) : std::nullopt;
            if (!value) {
                result.error = arg + " needs a number";
                return result;
            }
            if (option != nullptr) {
                option->set(result.options, *value);
            } else {
                thermometerOption->set(result.thermometerOptions, *value);
            }
        }
    }
    return result;
}

std::string SimUsage() {
    std::ostringstream out;
    out << "Usage: velk-sim [options]\n"
           "Simulated rheometer on a pseudo-terminal. The first line of output is the device\n"
           "path to connect to; the simulator runs until interrupted (Ctrl+C or SIGTERM).\n\n"
           "  --help                this text\n"
           "  --silent              never answer\n"
           "  --wrong-sync          answer '#' wrongly in the handshake\n"
           "  --wrong-connect       answer 'C' wrongly in the handshake\n"
           "  --program T0,T1,T2    the run program in minutes: rest T0, ramp up over T1, hold\n"
           "                        T2, ramp down over T1, then rest; it starts at the first\n"
           "                        trigger after the instrument was idle (default: no rest,\n"
           "                        2.4-second ramps, no hold)\n";
    for (const auto& option : kNumberOptions) {
        std::string name = std::string(option.name) + " X";
        name.resize(22, ' ');
        out << "  " << name << option.help << '\n';
    }
    out << "\nA thermometer answering IN_PV_00 (CR LF) with its temperature, on a second\n"
           "pseudo-terminal whose path is the second line of output:\n"
           "  --thermometer         add it\n"
           "  --temp-fault MODE     silence, garbage or hang-up\n"
           "  --temp-file FILE      the temperature follows the number written in FILE,\n"
           "                        read before each answer\n";
    for (const auto& option : kThermometerOptions) {
        std::string name = std::string(option.name) + " X";
        name.resize(22, ' ');
        out << "  " << name << option.help << '\n';
    }
    out << "\nHead indexes:";
    for (int i = 0; i < kHeadCount; ++i) {
        out << ' ' << i << ' ' << kHeads[i].name;
    }
    out << "\nRange indexes:";
    for (int i = 0; i < kRangeCount; ++i) {
        out << ' ' << i << " x" << kRangeNames[i];
    }
    out << '\n';
    return out.str();
}
