// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Units.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CVelkDoc;

// The first call in every tool's main, so that all of them start alike: PrepareProcess (closed
// standard descriptors, SIGXFSZ ignored so a file-size limit fails a write with a message and no
// temporary file is left), and the user's locale for what people read. Files, JSON and CSV are
// written with "." whatever the locale.
void PrepareTool();

// Exit codes the tools give alike; each tool's usage text lists those it uses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitOutput = 1; // the file asked for cannot be written
inline constexpr int kExitInput = 2;  // the file named cannot be read
inline constexpr int kExitUsage = 64; // bad usage, as sysexits.h has it
// A QC method's verdict is FAIL (velk-fit, velk-record): the work itself was done.
inline constexpr int kExitVerdictFail = 5;

// Thrown while the arguments are read; the text says what is wrong with them.
struct UsageError {
    std::string text;
};

// A tool's name and usage text, for its messages: every line on stderr starts with the name.
class CTool {
  public:
    CTool(const char* name, std::string usage) : m_name(name), m_usage(std::move(usage)) {}

    // "NAME: text" on stderr.
    void Say(const std::string& text) const;
    // "NAME: problem" and the usage on stderr; returns kExitUsage.
    int BadUsage(const std::string& problem) const;
    // The usage on stdout, as --help asks; returns kExitDone.
    int Help() const;

    // Reads the arguments with parse, which throws UsageError, into a request with a help flag.
    // The exit code when the tool is done already (bad usage or --help), nullopt to go on.
    template <typename Request, typename Parse>
    std::optional<int> ReadRequest(Request& request, Parse parse) const {
        try {
            request = parse();
        } catch (const UsageError& error) {
            return BadUsage(error.text);
        }
        if (request.help) {
            return Help();
        }
        return std::nullopt;
    }

  private:
    const char* m_name;
    std::string m_usage;
};

// Walks a tool's arguments after the program name: flags, and options whose value is the next
// argument (or, where the tool takes that form too, follows "=": "--in=FILE").
class CArguments {
  public:
    enum class Equals { Keep, Split };

    CArguments(int argc, char** argv, Equals equals = Equals::Keep);
    explicit CArguments(std::vector<std::string> args, Equals equals = Equals::Keep);

    // Moves to the next argument; false when none is left.
    bool Next();
    // The current argument, up to its '=' where it was split there.
    const std::string& Name() const { return m_name; }
    // The whole argument is text: a flag given with "=VALUE" is not the flag.
    bool Is(std::string_view text) const { return !m_inline && m_name == text; }
    bool IsHelp() const { return Is("--help") || Is("-h"); }
    bool IsOption() const { return m_name.rfind("--", 0) == 0; }
    // The argument after the current one, without using it up; nullopt at the end.
    std::optional<std::string> Peek() const;
    // The current option's value: what followed its '=', or else the next argument, which is
    // then used up; nullopt when there is neither.
    std::optional<std::string> Value();
    // As Value, and a UsageError saying ifMissing when there is none.
    std::string Value(const std::string& ifMissing);

  private:
    std::vector<std::string> m_args;
    Equals m_equals;
    std::size_t m_next = 0;
    std::string m_name;
    std::optional<std::string> m_inline;
};

// The document of a data file (or Velk's CSV export) read as File > Open reads it; nullptr after
// telling why on stderr. On the heap: the document's arrays are large.
std::unique_ptr<CVelkDoc> OpenDataFile(const CTool& tool, const std::string& path);

// --stress-unit Pa|dyn/cm2|lb/100ft2 and --viscosity-unit Pa.s|mPa.s|cP: the units a tool
// shows values in. nullopt when option is neither; otherwise sets the unit, or throws a
// UsageError naming the units there are.
std::optional<bool> TakeUnitOption(const std::string& option, const std::string& value,
                                   UnitChoice& units);

// The next line of standard input without its line end (CR LF too): a password given with
// --password-stdin, never seen on the command line or in the process list.
std::string ReadStdinLine();

// A text as one field of a tab-separated line: tabs and line ends become spaces.
std::string OneLineField(std::string text);

// Tools that draw run without a display: fonts and pictures need no window system. Leaves a
// platform the caller chose alone.
void PreferOffscreenPlatform();
