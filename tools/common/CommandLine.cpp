// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "ProcessStart.h"
#include "VelkDoc.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

void PrepareTool() {
    PrepareProcess();
    std::setlocale(LC_ALL, "");
}

void CTool::Say(const std::string& text) const {
    std::fprintf(stderr, "%s: %s\n", m_name, text.c_str());
}

int CTool::BadUsage(const std::string& problem) const {
    std::fprintf(stderr, "%s: %s\n%s", m_name, problem.c_str(), m_usage.c_str());
    return kExitUsage;
}

int CTool::Help() const {
    std::fputs(m_usage.c_str(), stdout);
    return kExitDone;
}

CArguments::CArguments(int argc, char** argv, Equals equals)
    : CArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), equals) {}

CArguments::CArguments(std::vector<std::string> args, Equals equals)
    : m_args(std::move(args)), m_equals(equals) {}

bool CArguments::Next() {
    if (m_next >= m_args.size()) {
        return false;
    }
    m_name = m_args[m_next++];
    m_inline.reset();
    const std::size_t equals = m_name.find('=');
    if (m_equals == Equals::Split && IsOption() && equals != std::string::npos) {
        m_inline = m_name.substr(equals + 1);
        m_name.resize(equals);
    }
    return true;
}

std::optional<std::string> CArguments::Peek() const {
    if (m_next >= m_args.size()) {
        return std::nullopt;
    }
    return m_args[m_next];
}

std::optional<std::string> CArguments::Value() {
    if (m_inline) {
        return m_inline;
    }
    if (m_next >= m_args.size()) {
        return std::nullopt;
    }
    return m_args[m_next++];
}

std::string CArguments::Value(const std::string& ifMissing) {
    std::optional<std::string> value = Value();
    if (!value) {
        throw UsageError{ifMissing};
    }
    return *value;
}

std::unique_ptr<CVelkDoc> OpenDataFile(const CTool& tool, const std::string& path) {
    auto doc = std::make_unique<CVelkDoc>();
    std::string error;
    if (!doc->OnOpenDocument(path, &error)) {
        tool.Say(error);
        return nullptr;
    }
    return doc;
}

std::optional<bool> TakeUnitOption(const std::string& option, const std::string& value,
                                   UnitChoice& units) {
    if (option == "--stress-unit") {
        const std::optional<StressUnit> unit = StressUnitFromName(value);
        if (!unit) {
            throw UsageError{"--stress-unit must be Pa, dyn/cm2 or lb/100ft2, not \"" + value +
                             "\"."};
        }
        units.stress = *unit;
        return true;
    }
    if (option == "--viscosity-unit") {
        const std::optional<ViscosityUnit> unit = ViscosityUnitFromName(value);
        if (!unit) {
            throw UsageError{"--viscosity-unit must be Pa.s, mPa.s or cP, not \"" + value + "\"."};
        }
        units.viscosity = *unit;
        return true;
    }
    return std::nullopt;
}

std::string ReadStdinLine() {
    std::string line;
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::string OneLineField(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

void PreferOffscreenPlatform() {
#ifndef _WIN32
    // Windows' own platform draws without a desktop session; X11's needs a display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
#endif
}
