// SPDX-License-Identifier: GPL-3.0-or-later
// velk-report: the PDF report of a data file or an archived run, as File > Report writes it,
// for scripts.

#include "ArchivedReport.h"
#include "AtomicFile.h"
#include "CommandLine.h"
#include "MethodTools.h"
#include "ReportPage.h"
#include "VelkDoc.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

const char kUsage[] =
    "usage: velk-report --in FILE --out REPORT.pdf [--sample TEXT] [--operator TEXT]\n"
    "                   [--notes TEXT] [--model NAME] [--segment auto|up|down|all]\n"
    "                   [--stress-unit UNIT] [--viscosity-unit UNIT]\n"
    "       velk-report --run ID [--archive FILE | --server CONNINFO] --out REPORT.pdf [...]\n"
    "       velk-report --in FILE|--run ID --method FILE|NAME --out REPORT.pdf [...]\n"
    "Writes the PDF report of a data file or an archived run: details, the flow curve\n"
    "with the fitted model, the fit table of every model, yield stress, loop area, the end of\n"
    "the run and its warnings, then a table of every point.\n"
    "  --run      a run of the archive (its id from velk-runs list) instead of a file: its\n"
    "             details, settings, end and warnings as recorded, every sample plotted and\n"
    "             fitted, the page File > Report writes for the run opened from Runs\n"
    "  --archive  the archive file (default $XDG_DATA_HOME/Velk/runs.sqlite)\n"
    "  --server   the lab server's archive, a libpq connection string (password from\n"
    "             ~/.pgpass or PGPASSWORD)\n"
    "  --sample, --operator, --notes  the run's details as the report shows them (for --run,\n"
    "             in place of the recorded ones)\n"
    "  --stress-unit  the page's stresses in Pa (default), dyn/cm2 or lb/100ft2\n"
    "  --viscosity-unit  its viscosities in Pa.s (default), mPa.s or cP\n"
    "  --model    newton, power-law, bingham, casson, herschel-bulkley, cross, carreau,\n"
    "             carreau-yasuda or sisko: the model drawn and named (default: the best by\n"
    "             AICc)\n"
    "  --segment  the points fitted: auto (default: up, or down for a run that only comes\n"
    "             down), up, down or all\n"
    "  --method   evaluate the run against a QC method (a method file, or the name of a\n"
    "             method in the archive): its analysis replaces --model and --segment, its\n"
    "             units (where it names them) replace --stress-unit and --viscosity-unit,\n"
    "             and the report gains a results block with the method's name and version,\n"
    "             each result against its limits, and the verdict\n"
    "The page is A4, or Letter where the locale's territory uses it.\n"
    "Exit: 0 done (whatever the verdict), 1 the report cannot be written, 2 the file, run or\n"
    "method cannot be read,\n"
    "64 bad usage.\n";

struct Request {
    std::string in;
    std::string out;
    RunSource source;
    // Given on the command line, these replace what the archive recorded.
    std::optional<std::string> sample, operatorName, notes;
    ReportModel run;
    std::string method;
    bool analysisOptions = false;
    bool help = false;
};

Request ParseArguments(int argc, char** argv) {
    Request request;
    ReportModel& run = request.run;
    CArguments args(argc, argv);
    while (args.Next()) {
        const std::string& arg = args.Name();
        if (args.IsHelp()) {
            request.help = true;
            return request;
        }
        const std::string value = args.Value("missing value after " + arg);
        if (arg == "--in") {
            request.in = value;
        } else if (arg == "--out") {
            request.out = value;
        } else if (const std::optional<bool> taken =
                       TakeRunSourceOption(arg, value, request.source)) {
            if (!*taken) {
                throw UsageError{kBadRunId};
            }
        } else if (arg == "--method") {
            request.method = value;
        } else if (arg == "--sample") {
            request.sample = value;
        } else if (arg == "--operator") {
            request.operatorName = value;
        } else if (arg == "--notes") {
            request.notes = value;
        } else if (TakeUnitOption(arg, value, run.units)) {
            continue;
        } else if (arg == "--model") {
            request.analysisOptions = true;
            run.chosenModel = FlowModelFromName(value);
            if (!run.chosenModel) {
                throw UsageError{"--model: no model \"" + value + "\""};
            }
        } else if (arg == "--segment") {
            request.analysisOptions = true;
            const std::optional<Segment> segment = SegmentFromName(value);
            if (!segment) {
                throw UsageError{"--segment must be auto, up, down or all"};
            }
            run.request.segment = *segment;
        } else {
            throw UsageError{"unknown option " + arg};
        }
    }
    if (request.in.empty() == !request.source.id || request.out.empty()) {
        throw UsageError{"--out and one of --in FILE or --run ID are required"};
    }
    if (!request.source.archive.isEmpty() && !request.source.server.isEmpty()) {
        throw UsageError{kArchiveOrServer};
    }
    if (!request.method.empty() && request.analysisOptions) {
        throw UsageError{"--method sets the analysis: leave out --model and --segment"};
    }
    return request;
}

// FILE is a data file or Velk's CSV export, read as File > Open reads them.
bool LoadFile(const CTool& tool, const std::string& in, ReportModel& run) {
    const std::unique_ptr<CVelkDoc> doc = OpenDataFile(tool, in);
    if (!doc) {
        return false;
    }
    run.d.assign(doc->m_d, doc->m_d + doc->m_count);
    run.tau.assign(doc->m_tau, doc->m_tau + doc->m_count);
    run.flags.assign(doc->m_flags, doc->m_flags + doc->m_count);
    run.source = doc->GetTitle();
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(in, ec);
    if (!ec) {
        const std::time_t time = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(written)));
        std::tm local{};
        char text[64];
#ifdef _WIN32
        const bool converted = localtime_s(&local, &time) == 0;
#else
        const bool converted = localtime_r(&time, &local) != nullptr;
#endif
        if (converted &&
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M (file saved)", &local) > 0) {
            run.dateTime = text;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    PrepareTool();
    const CTool tool("velk-report", kUsage);
    Request request;
    if (const std::optional<int> done =
            tool.ReadRequest(request, [&] { return ParseArguments(argc, argv); })) {
        return *done;
    }
    ReportModel& run = request.run;
    // Scripts run this without a display.
    PreferOffscreenPlatform();
    QGuiApplication app(argc, argv);

    std::string error;
    // A target that can never be written fails before the work, as for velk-plot.
    if (CheckSaveTarget(request.out, error) != SaveStatus::Ok) {
        tool.Say(error);
        return kExitOutput;
    }
    // The run's temperature, for a method's temperature result; a data file keeps none.
    RunTemperature temperature;
    if (request.source.id) {
        RunRecords records;
        const std::optional<RunData> archived = ReadArchivedRun(request.source, error, &records);
        if (!archived) {
            tool.Say(error);
            return kExitInput;
        }
        // The choices made here stay; the rest is the run's.
        const FlowAnalysisRequest analysis = run.request;
        const std::optional<FlowModel> model = run.chosenModel;
        run = ArchivedRunReport(*archived);
        temperature = ArchivedRunProblems(*archived).temp;
        run.request = analysis;
        run.chosenModel = model;
        AddRunRecords(run, records);
    } else {
        if (!LoadFile(tool, request.in, run)) {
            return kExitInput;
        }
        run.programVersion = ReportProgramVersion();
    }
    run.sample = request.sample.value_or(run.sample);
    run.operatorName = request.operatorName.value_or(run.operatorName);
    run.notes = request.notes.value_or(run.notes);
    if (!request.method.empty()) {
        const std::optional<LoadedMethod> method = LoadMethod(tool, request.method, request.source);
        if (!method) {
            return kExitInput;
        }
        // The page fits and draws what the method's results are computed from.
        run.request = AnalysisRequestOf(method->method);
        run.chosenModel = method->method.analysis.model;
        run.units = method->method.units.Over(run.units);
        const std::vector<ReferenceCurve> references =
            ReadReferences(tool, *method, request.source);
        const MethodResults results =
            EvaluateMethod(method->method, run.Samples(), references, temperature);
        run.method = MethodBlockOf(method->method, results);
    }
    const ReportModel runs[] = {run};
    if (!WriteReportPdf(runs, request.out, ReportPageSize(), error)) {
        tool.Say(error);
        return kExitOutput;
    }
    // An archived run's report is on its record: which file, with which bytes.
    if (request.source.id &&
        !LogIssuedFile(request.source, audit::kReportIssued, request.out, error)) {
        // A read-only copy of an archive takes no log; the report is there all the same.
        tool.Say("the report is written, but it could not be logged in the run's audit trail: " +
                 error);
    }
    return kExitDone;
}
