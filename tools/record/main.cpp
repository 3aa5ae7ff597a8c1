// SPDX-License-Identifier: GPL-3.0-or-later
// velk-record: one timed run without a display, on the same run control as the form.

#include "ArchiveStore.h"
#include "AtomicFile.h"
#include "AutoExport.h"
#include "AutoExportProfile.h"
#include "Clock.h"
#include "CommandLine.h"
#include "DataFile.h"
#include "Instrument.h"
#include "MethodTools.h"
#include "RunArchiver.h"
#include "RunControl.h"
#include "RunExchange.h"
#include "RunRecorder.h"
#include "SerialPort.h"
#include "Settings.h"
#include "VelkDoc.h"

#include <QCoreApplication>
#include <QSettings>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitSaved = kExitDone;
constexpr int kExitPortOpen = 1;
constexpr int kExitHandshake = 2;
constexpr int kExitWrite = 3;
constexpr int kExitEndedEarly = 4;
static_assert(kExitVerdictFail == 5);

std::string Usage() {
    return "usage: velk-record --port COMn|DEVICE [--head " + std::string(HeadChoices()) +
           "] [--tau-range " + std::string(RangeChoices()) +
           "]\n"
           "                   [--d-range " +
           std::string(RangeChoices()) +
           "] [--t0 MIN] [--t1 MIN] [--t2 MIN]\n"
           "                   [--d-threshold PCT] [--tau-threshold PCT] --out FILE\n"
           "                   [--sample TEXT] [--operator NAME] [--notes TEXT] [--no-archive]\n"
           "                   [--method FILE|NAME]\n"
           "                   [--temp-port COMn|DEVICE [--temp-query TEXT] [--temp-pattern RE]]\n"
           "                   [--temperature C] [--temp-set C --temp-tol K] [--temp-wait S]\n"
           "\n"
           "Connects to the instrument, records one run of T0 + 2*T1 + T2 minutes plus 5 s, thins "
           "the\n"
           "samples and saves the points as File > Save does. Options not given come from the "
           "saved\n"
           "settings. Ctrl+C (or SIGTERM, SIGHUP) stops the run early and still saves. An --out\n"
           "that cannot be written is refused before connecting.\n"
           "The run is also kept in the run archive as it goes (see velk-runs), with the sample,\n"
           "operator and notes given; --no-archive leaves it out.\n"
           "--method takes the run's settings (head, ranges, T0-T2, thresholds) from a QC method,\n"
           "a method file or the name of a method in the archive, which refuses options that\n"
           "would change them and asks for the sample fields it requires. When the run is\n"
           "saved, its results and verdict are printed on stdout and stored with the run.\n"
           "Exit: 0 saved (with --method: verdict PASS), 1 port cannot be opened, 2 communication\n"
           "error or the method cannot be read, 3 file not written, 4 run ended early (the\n"
           "instrument hung up: what came is saved; or no reading came: nothing saved), 5 saved\n"
           "and the method's verdict is FAIL (4 wins over 5), 64 bad usage. Readings out of\n"
           "range and gaps of more than 3 s without a reading are warned of on stderr.\n"
           "\n"
           "Temperature: --temp-port reads a thermometer or circulator on a second port during\n"
           "the run (the profile's [Temperature] line settings, 9600 8N1 by default), asking\n"
           "--temp-query (default IN_PV_00\\r\\n; \\r \\n \\xHH escapes) and taking the first\n"
           "number of the answer, or of --temp-pattern's first group, as degrees C. A port that\n"
           "cannot be opened ends with 1 before the run; a thermometer that stops answering is\n"
           "warned of and the run goes on. --temperature gives the run a temperature measured\n"
           "by hand instead. --temp-set and --temp-tol give the set-point and its tolerance:\n"
           "readings outside are warned of as out of tolerance (the exit stays 0), and\n"
           "--temp-wait waits until the temperature has stayed within it for S seconds.\n";
}

// How many stop signals came: the first ends the run, any later one the wait for the server.
volatile std::sig_atomic_t g_stopRequested = 0;
#ifndef _WIN32
// Written by the stop signal; the port's waits watch the other end, so a stop does not sit out
// a read time-out of seconds.
int g_wakePipe[2] = {-1, -1};
#endif

extern "C" void OnStopSignal(int) {
    g_stopRequested = g_stopRequested + 1;
#ifndef _WIN32
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_wakePipe[1], &byte, 1);
    errno = saved;
#endif
}

// A closed terminal (SIGHUP) stops and saves like Ctrl+C; a closed stdout or stderr (SIGPIPE)
// must not end the run at all.
void InstallStopHandlers() {
#ifdef _WIN32
    // Ctrl+C and Ctrl+Break; the Windows port's waits are short time-outs of their own.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGBREAK, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#else
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_serialPort.SetWakeFd(g_wakePipe[0]);
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the sleep to the next tick must wake at once.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

double RangedNumber(const std::string& option, const std::string& text, ValueRange range) {
    const std::optional<double> value = ParseNumber(text);
    if (!value) {
        throw UsageError{option + ": Please enter a number."};
    }
    if (!range.Contains(*value)) {
        char message[96];
        std::snprintf(message, sizeof message, "Please enter a number between %.*g and %.*g.", 15,
                      range.low, 15, range.high);
        throw UsageError{option + ": " + message};
    }
    return *value;
}

int ChoiceIndex(const std::string& option, const std::string& text, std::optional<int> index,
                std::string_view choices) {
    if (!index) {
        throw UsageError{option + " must be one of " + std::string(choices) + ", not \"" + text +
                         "\"."};
    }
    return *index;
}

// COM1..COM8 select a configured port; anything else is a device path.
void ApplyPort(const std::string& text, RunSettings& settings, PortOverrides& overrides) {
    if (text.size() >= 4 && text.compare(0, 3, "COM") == 0) {
        const std::optional<double> n = ParseNumber(std::string_view(text).substr(3));
        if (!n || *n != static_cast<int>(*n) || *n < 1 || *n > kComPortCount) {
            throw UsageError{"--port: COM1 to COM" + std::to_string(kComPortCount) +
                             ", or a device path such as /dev/ttyUSB0."};
        }
        settings.m_comPort = static_cast<int>(*n) - 1;
        return;
    }
    settings.m_comPort = 0;
    overrides[0] = text;
}

struct Request {
    RunSettings settings;
    PortOverrides overrides;
    std::string out;
    SampleDetails details;
    ThermometerSettings thermometer; // device empty: no thermometer
    std::string method;
    // The instrument options given, which a method's settings must not meet.
    std::vector<std::string> settingOptions;
    bool archive = true;
    bool help = false;
};

Request ParseArguments(int argc, char** argv, Request request) {
    std::string port;
    bool typed = false;
    // The profile's thermometer line is used only when --temp-port asks for one.
    request.thermometer.device.clear();
    CArguments args(argc, argv, CArguments::Equals::Split);
    while (args.Next()) {
        const std::string& option = args.Name();
        if (args.IsHelp()) {
            request.help = true;
            return request;
        }
        if (args.Is("--no-archive")) {
            request.archive = false;
            continue;
        }
        const std::string value = args.Value(
            args.IsOption() ? option + " needs a value." : "unknown argument \"" + option + "\".");
        RunSettings& s = request.settings;
        if (option == "--head" || option == "--tau-range" || option == "--d-range" ||
            option == "--t0" || option == "--t1" || option == "--t2" || option == "--d-threshold" ||
            option == "--tau-threshold" || option == "--temp-set" || option == "--temp-tol") {
            request.settingOptions.push_back(option);
        }
        if (option == "--method") {
            request.method = value;
        } else if (option == "--port") {
            port = value;
        } else if (option == "--out") {
            request.out = value;
        } else if (option == "--head") {
            s.m_head = ChoiceIndex(option, value, HeadIndex(value), HeadChoices());
        } else if (option == "--tau-range") {
            s.m_tauRange = ChoiceIndex(option, value, RangeIndex(value), RangeChoices());
        } else if (option == "--d-range") {
            s.m_dRange = ChoiceIndex(option, value, RangeIndex(value), RangeChoices());
        } else if (option == "--t0") {
            s.m_t0 = RangedNumber(option, value, kMinutesRange);
        } else if (option == "--t1") {
            s.m_t1 = RangedNumber(option, value, kMinutesRange);
        } else if (option == "--t2") {
            s.m_t2 = RangedNumber(option, value, kMinutesRange);
        } else if (option == "--d-threshold") {
            s.m_dThreshold = RangedNumber(option, value, kThresholdRange);
        } else if (option == "--tau-threshold") {
            s.m_tauThreshold = RangedNumber(option, value, kThresholdRange);
        } else if (option == "--sample") {
            request.details.sample = QString::fromStdString(value);
        } else if (option == "--operator") {
            request.details.operatorName = QString::fromStdString(value);
        } else if (option == "--notes") {
            request.details.notes = QString::fromStdString(value);
        } else if (option == "--temp-port") {
            request.thermometer.device = value;
        } else if (option == "--temp-query") {
            const std::optional<std::string> query = UnescapeQuery(value);
            if (!query || query->empty()) {
                throw UsageError{"--temp-query: a query with \\r, \\n, \\t, \\\\ or \\xHH "
                                 "escapes, not empty."};
            }
            request.thermometer.query = *query;
        } else if (option == "--temp-pattern") {
            request.thermometer.pattern = value;
        } else if (option == "--temperature") {
            s.m_tempTypedC = RangedNumber(option, value, kTempRange);
            typed = true;
        } else if (option == "--temp-set") {
            s.m_tempSetC = RangedNumber(option, value, kTempRange);
        } else if (option == "--temp-tol") {
            s.m_tempTolK = RangedNumber(option, value, kTempToleranceRange);
        } else if (option == "--temp-wait") {
            s.m_tempWaitS = RangedNumber(option, value, kTempWaitRange);
        } else {
            throw UsageError{"unknown option \"" + option + "\"."};
        }
    }
    if (port.empty()) {
        throw UsageError{"--port is required."};
    }
    if (request.out.empty()) {
        throw UsageError{"--out is required."};
    }
    ApplyPort(port, request.settings, request.overrides);
    if (typed && !request.thermometer.device.empty()) {
        throw UsageError{"--temperature and --temp-port exclude each other."};
    }
    if (const std::string why = CheckThermometerSettings(request.thermometer); !why.empty()) {
        throw UsageError{why};
    }
    return request;
}

std::string MinSec(std::int64_t ms) {
    const long long s = ms < 0 ? 0 : (ms + 999) / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// The form's effects, told on stderr: progress while the run goes, messages as they come.
class CRecordView : public IRunView {
  public:
    CRecordView(const CTool& tool, bool terminal) : m_tool(tool), m_terminal(terminal) {}

    void EnableStart(bool) override {}
    void EnableStop(bool) override {}
    void EnableTrackbar(bool) override {}
    void SetProgressRange(int, int upper) override { m_span = upper; }
    void SetProgressPos(int) override {}
    void Invalidate() override {}
    void ShowMessage(const std::string& text, const std::string& detail) override {
        EndProgressLine();
        m_tool.Say(text);
        if (!detail.empty()) {
            std::fprintf(stderr, "  %s\n", detail.c_str());
        }
    }
    // Only a stop signal asks; it means Yes.
    bool AskYesNo(const std::string&) override { return true; }
    bool SetTimer(int, int) override { return true; }
    void KillTimer(int) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    // The values were checked when the arguments were read.
    bool ReadForm() override { return true; }
    void WriteForm() override {}

    void TemperatureWait(std::int64_t remainingMs, bool inTolerance) override {
        const std::string text =
            inTolerance ? "temperature within tolerance, starting in " + MinSec(remainingMs)
                        : std::string("waiting for the temperature to reach "
                                      "its tolerance");
        if (m_terminal) {
            std::fprintf(stderr, "\r%-60s", text.c_str());
            m_lineOpen = true;
        } else if (inTolerance != m_lastInTolerance) {
            m_tool.Say(text);
        }
        m_lastInTolerance = inTolerance;
        std::fflush(stderr);
    }

    void ThermometerNoted(const ThermometerNote& note) override {
        EndProgressLine();
        switch (note.event) {
        case ThermometerEvent::Garbage:
            m_tool.Say("warning: the thermometer's answer \"" + note.answer +
                       "\" is not a temperature; it is left out.");
            break;
        case ThermometerEvent::Silent:
            m_tool.Say("warning: the thermometer is not answering; the run goes on without "
                       "its temperature.");
            break;
        case ThermometerEvent::Answering:
            m_tool.Say("the thermometer answers again.");
            break;
        case ThermometerEvent::HungUp:
            m_tool.Say("warning: the thermometer's line hung up; the run goes on without its "
                       "temperature.");
            break;
        }
    }

    void ShowProgress(std::int64_t elapsed, int samples) {
        const int percent =
            m_span <= 0
                ? 100
                : static_cast<int>(100 * std::clamp<std::int64_t>(elapsed, 0, m_span) / m_span);
        if (m_terminal) {
            constexpr int kWidth = 30;
            char bar[kWidth + 1];
            const int filled = percent * kWidth / 100;
            for (int i = 0; i < kWidth; ++i) {
                bar[i] = i < filled ? '#' : '-';
            }
            bar[kWidth] = '\0';
            std::fprintf(stderr, "\r[%s] %3d%%  %d samples  %s left ", bar, percent, samples,
                         MinSec(m_span - elapsed).c_str());
            m_lineOpen = true;
        } else if (percent / 10 > m_lastDecile) {
            // Logs get a line per tenth of the run, not one per tick.
            m_lastDecile = percent / 10;
            m_tool.Say(std::to_string(percent) + "%, " + std::to_string(samples) + " samples");
        }
        std::fflush(stderr);
    }

    void EndProgressLine() {
        if (m_lineOpen) {
            std::fputc('\n', stderr);
            m_lineOpen = false;
        }
    }

  private:
    const CTool& m_tool;
    bool m_terminal;
    bool m_lineOpen = false;
    int m_span = 0;
    int m_lastDecile = 0;
    bool m_lastInTolerance = true;
};

timespec AddMs(timespec t, int ms) {
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Ticks every kTickMs on the monotonic clock until the run ends (or, with untilStarted, until
// the wait for the temperature is over). A slow tick (a missing answer blocks for seconds)
// delays the next one instead of queueing several, as a window timer does.
void RunTicks(CRunControl& run, CRecordView& view, bool untilStarted = false) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    while (untilStarted ? run.WaitingForTemperature() : run.IsMeasuring()) {
        deadline = AddMs(deadline, kTickMs);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (Before(deadline, now)) {
            deadline = now;
        }
        while (g_stopRequested == 0 &&
               clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        if (g_stopRequested != 0) {
            run.OnStop();
            break;
        }
        run.OnTimer();
        // The recorder's messages, queued to this thread, are told as the run goes.
        QCoreApplication::processEvents();
        if (run.IsMeasuring()) {
            view.ShowProgress(run.NowMs() - run.StartClock(), run.SampleCount());
        }
    }
    view.EndProgressLine();
}

// Saves the run's points to out and tells how the run went; the exit code.
int SaveRun(const CTool& tool, const CRunControl& run, CVelkDoc& doc, const std::string& out) {
    // Saving no points would empty a file that may hold an earlier run.
    if (run.SampleCount() == 0) {
        tool.Say("no reading came from the instrument; " + out + " was not written.");
        return kExitEndedEarly;
    }
    const RunReport& report = run.LastRun();
    if (const std::string line = TemperatureLine(report.temp); !line.empty()) {
        tool.Say("temperature: " + line);
    }
    for (const std::string& warning : RunWarnings(report)) {
        tool.Say("warning: " + warning);
    }
    std::string error;
    if (!doc.OnSaveDocument(out, &error)) {
        tool.Say(out + " could not be written: " + error);
        return kExitWrite;
    }
    tool.Say(std::to_string(run.SampleCount()) + " samples, " + std::to_string(doc.m_count) +
             " points saved to " + out);
    if (report.reason == RunEndReason::InstrumentLost) {
        tool.Say("run ended early: the instrument hung up.");
        return kExitEndedEarly;
    }
    return kExitSaved;
}

// Waits until the local archive has the whole run, and gives the lab server a bounded time to
// take it, which another stop signal cuts short: the outbox sends the rest at the next start.
void FinishArchive(CRunRecorder& recorder) {
    constexpr auto kSlice = std::chrono::milliseconds(100);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    const std::sig_atomic_t stops = g_stopRequested;
    while (!recorder.Flush(kSlice) && g_stopRequested == stops &&
           std::chrono::steady_clock::now() < deadline) {
    }
    // The recorder's messages are queued to this thread.
    QCoreApplication::processEvents();
}

// The method's settings over the request's; a usage error for an option that would change one
// of them, or a sample field the method requires that is empty.
void ApplyMethod(const Method& method, Request& request) {
    const MethodInstrument& in = method.instrument;
    const std::pair<const char*, bool> locked[] = {{"--head", in.head.has_value()},
                                                   {"--tau-range", in.tauRange.has_value()},
                                                   {"--d-range", in.dRange.has_value()},
                                                   {"--t0", in.t0.has_value()},
                                                   {"--t1", in.t1.has_value()},
                                                   {"--t2", in.t2.has_value()},
                                                   {"--d-threshold", in.dThreshold.has_value()},
                                                   {"--tau-threshold", in.tauThreshold.has_value()},
                                                   {"--temp-set", in.tempSetC.has_value()},
                                                   {"--temp-tol", in.tempTolK.has_value()}};
    for (const auto& [option, set] : locked) {
        if (set && std::find(request.settingOptions.begin(), request.settingOptions.end(),
                             option) != request.settingOptions.end()) {
            throw UsageError{std::string("the method \"") + method.name + "\" sets " + option +
                             "; leave it out."};
        }
    }
    request.settings = RunSettingsOf(method, request.settings);
    const std::string given[3] = {request.details.sample.toStdString(),
                                  request.details.operatorName.toStdString(),
                                  request.details.notes.toStdString()};
    const std::vector<SampleField> missing = MissingSampleFields(method.requiredFields, given);
    if (!missing.empty()) {
        throw UsageError{std::string("the method \"") + method.name + "\" needs --" +
                         SampleFieldName(missing.front()) + "."};
    }
}

// The method's results over every sample of the run, printed and kept with the archived run.
// The verdict.
bool EvaluateRun(const CTool& tool, const LoadedMethod& method, const CRunControl& run,
                 const QString& runUid, bool archive, bool serverCopy) {
    std::vector<double> d, tau;
    std::vector<std::uint8_t> flags;
    for (const RunSample& s : run.Samples()) {
        d.push_back(s.d);
        tau.push_back(s.tau);
        flags.push_back(static_cast<std::uint8_t>(SampleFlags(s.rawTau, s.rawD)));
    }
    const RunSource local{std::nullopt, DefaultArchivePath(), {}};
    const std::vector<ReferenceCurve> references = ReadReferences(tool, method, local);
    const MethodResults results =
        EvaluateMethod(method.method, FlowSamples{d, tau, flags}, references, run.LastRun().temp);
    std::fputs(ResultsTable(method.method, results).c_str(), stdout);
    std::fflush(stdout);
    if (archive && !runUid.isEmpty()) {
        CArchiveStore store;
        // The results go to the lab server with the run.
        store.SetServerCopy(serverCopy);
        std::optional<qint64> id;
        if (store.OpenLocal(DefaultArchivePath()) && (id = store.FindRunByUid(runUid)) &&
            store.StoreResults(*id, method.method, results)) {
            tool.Say("results stored with run " + std::to_string(*id));
        } else {
            tool.Say("the results could not be stored in the archive: " +
                     store.LastError().toStdString());
        }
    }
    return results.pass;
}

// Keeps the method in the local archive, where a run can name its uid and version; the uid it
// has there. A used version that differs from the file is refused: the run would name a
// definition it was not taken by.
bool StoreMethod(const CTool& tool, Method& method) {
    CArchiveStore store;
    if (!store.OpenLocal(DefaultArchivePath()) || !store.StoreMethod(method)) {
        tool.Say("the method cannot be kept in the archive: " + store.LastError().toStdString());
        return false;
    }
    return true;
}

// The run's files for the lab's export folder, as the window writes them at a run's end. A folder
// that cannot be written is a warning: the run and its data file stand, and velk-runs export can
// write the files later.
void AutoExportRun(const CTool& tool, const AutoExportSettings& settings, const QString& uid) {
    CArchiveStore store;
    QString error;
    std::optional<qint64> id;
    std::optional<RunDocument> document;
    if (store.OpenLocal(DefaultArchivePath(), ArchiveAccess::Read) &&
        (id = store.FindRunByUid(uid))) {
        document = LoadRunDocument(store, *id, error);
    } else {
        error = store.LastError();
    }
    if (!document) {
        tool.Say("warning: the run could not be exported automatically: " + error.toStdString());
        return;
    }
    // No state file: this program ends here, and the message below says how to write them.
    CAutoExporter exporter([&store](const std::string& runUid, bool& gone, std::string& why) {
        return LoadExportRun(store, runUid, gone, why);
    });
    const std::vector<std::string> warnings = exporter.Export(settings, *document, *id);
    for (const std::string& warning : warnings) {
        tool.Say("warning: " + warning);
    }
    if (!warnings.empty()) {
        tool.Say("the run is archived; velk-runs export " + std::to_string(*id) +
                 " writes its files once the folder can be written.");
    }
}

} // namespace

int main(int argc, char** argv) {
    PrepareTool();
    // Qt SQL loads the archive's drivers through the application object.
    QCoreApplication app(argc, argv);
    Request request;
    ArchiveSettings archive;
    AutoExportSettings exports;
    {
        const auto profile = OpenProfile();
        request.settings = LoadRunSettings(*profile);
        request.overrides = LoadPortOverrides(*profile);
        request.thermometer = LoadThermometerSettings(*profile);
        archive = LoadArchiveSettings(*profile);
        request.details.operatorName = archive.operatorName;
        exports = LoadAutoExportSettings(*profile);
    }
    const CTool tool("velk-record", Usage());
    if (const std::optional<int> done =
            tool.ReadRequest(request, [&] { return ParseArguments(argc, argv, request); })) {
        return *done;
    }

    std::optional<LoadedMethod> method;
    if (!request.method.empty()) {
        method =
            LoadMethod(tool, request.method, RunSource{std::nullopt, DefaultArchivePath(), {}});
        if (!method) {
            return kExitInput;
        }
        try {
            ApplyMethod(method->method, request);
        } catch (const UsageError& error) {
            return tool.BadUsage(error.text);
        }
        if (request.archive && !StoreMethod(tool, method->method)) {
            return kExitInput;
        }
    }

    // Found out now rather than after a run of half an hour; the save checks again.
    if (std::string why; CheckSaveTarget(request.out, why) != SaveStatus::Ok) {
        tool.Say(why);
        return kExitWrite;
    }

    g_serialPort.SetPortOverrides(request.overrides);
    auto doc = std::make_unique<CVelkDoc>();
    CRecordView view(tool, isatty(STDERR_FILENO) != 0);
    auto run = std::make_unique<CRunControl>(*doc, g_serialPort, request.settings, view);
    std::unique_ptr<CRunRecorder> recorder;
    std::unique_ptr<CRunArchiver> archiver;
    if (request.archive) {
        recorder = std::make_unique<CRunRecorder>(
            ArchiveTarget{DefaultArchivePath(), archive.serverConninfo});
        const auto tell = [&view](const QString& message) {
            view.ShowMessage(message.toStdString(), {});
        };
        // The recorder signals from its own threads; with the application as context the
        // messages are queued to this one, which owns stderr's progress line.
        QObject::connect(recorder.get(), &CRunRecorder::archiveFailed, &app, tell);
        QObject::connect(recorder.get(), &CRunRecorder::serverUnavailable, &app, tell);
        QObject::connect(recorder.get(), &CRunRecorder::serverRejected, &app, tell);
        recorder->Open();
        archiver = std::make_unique<CRunArchiver>(*recorder, request.settings, g_serialPort);
        archiver->SetDetails(request.details);
        archiver->SetRunControl(run.get());
        if (method) {
            archiver->SetMethod(QString::fromStdString(method->method.uid), method->method.version);
        }
        run->AddObserver(archiver.get());
    }
    // The thermometer has a port of its own: the instrument's is never shared.
    const std::unique_ptr<ISerialPort> thermometerPort = CreateSerialPort();
    thermometerPort->SetPortOverrides(request.overrides);
    CThermometer thermometer(*thermometerPort, request.thermometer);

    run->OnConnect();
    if (!run->IsConnected()) {
        return run->LastConnectFailure() == ConnectFailure::PortOpen ? kExitPortOpen
                                                                     : kExitHandshake;
    }
    if (!request.thermometer.device.empty()) {
        if (!thermometer.Open()) {
            tool.Say("the thermometer's port " + request.thermometer.device +
                     " cannot be opened: " + PortFailureDetail(*thermometerPort));
            run->OnDisconnect();
            return kExitPortOpen;
        }
        run->SetThermometer(&thermometer);
    }
    InstallStopHandlers();
    // Start waits for the thermometer's first answer, so that the first samples have a
    // temperature too, or for a steady temperature when the run asks for one.
    run->OnStart();
    if (run->WaitingForTemperature()) {
        if (!run->WaitingForFirstReading()) {
            tool.Say("waiting for the temperature to stay within its tolerance for " +
                     MinSec(static_cast<std::int64_t>(request.settings.m_tempWaitS * 1000.0)));
        }
        RunTicks(*run, view, true);
        if (!run->IsMeasuring()) {
            run->OnDisconnect();
            tool.Say("stopped before the run began; " + request.out + " was not written.");
            return kExitEndedEarly;
        }
    }
    tool.Say("recording for " + MinSec(run->PlannedEnd() - run->StartClock()));
    RunTicks(*run, view);
    run->OnDisconnect();
    // The file first: a lab server that froze or holds a lock must not keep it unwritten.
    const int code = SaveRun(tool, *run, *doc, request.out);
    bool pass = true;
    if (method && run->SampleCount() > 0 && code != kExitWrite) {
        if (recorder) {
            // The run's row committed locally, so that the results join it; the server's share
            // of the wait comes below, once for the run and its results together.
            recorder->Flush(std::chrono::milliseconds(0));
        }
        pass = EvaluateRun(tool, *method, *run, archiver ? archiver->RunUid() : QString(),
                           request.archive, !archive.serverConninfo.isEmpty());
    }
    if (recorder) {
        FinishArchive(*recorder);
    }
    if (archiver && !exports.folder.empty() && run->SampleCount() > 0) {
        AutoExportRun(tool, exports, archiver->RunUid());
    }
    if (!pass && code == kExitSaved) {
        return kExitVerdictFail;
    }
    return code;
}
