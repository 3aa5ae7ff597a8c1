// SPDX-License-Identifier: GPL-3.0-or-later
// velk-report: the PDF report of a data file or an archived run, as File > Report writes it,
// for scripts.

#include "ArchivedReport.h"
#include "AtomicFile.h"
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

constexpr int kExitOutput = 1;
constexpr int kExitInput = 2;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: velk-report --in FILE --out REPORT.pdf [--sample TEXT] [--operator TEXT]\n"
    "                   [--notes TEXT] [--model NAME] [--segment up|down|all]\n"
    "       velk-report --run ID [--archive FILE | --server CONNINFO] --out REPORT.pdf [...]\n"
    "Writes the one-page PDF report of a data file or an archived run: details, the flow curve\n"
    "with the fitted model, the fit table of every model, yield stress, loop area, the end of\n"
    "the run and its warnings.\n"
    "  --run      a run of the archive (its id from velk-runs list) instead of a file: its\n"
    "             details, settings, end and warnings as recorded, every sample plotted and\n"
    "             fitted, the page File > Report writes for the run opened from Runs\n"
    "  --archive  the archive file (default $XDG_DATA_HOME/Velk/runs.sqlite)\n"
    "  --server   the lab server's archive, a libpq connection string (password from\n"
    "             ~/.pgpass or PGPASSWORD)\n"
    "  --sample, --operator, --notes  the run's details as the report shows them (for --run,\n"
    "             in place of the recorded ones)\n"
    "  --model    newton, power-law, bingham, casson or herschel-bulkley: the model drawn and\n"
    "             named (default: the best by AICc)\n"
    "  --segment  the points fitted: up (default), down or all\n"
    "The page is A4, or Letter where the locale's territory uses it.\n"
    "Exit: 0 done, 1 the report cannot be written, 2 the file or run cannot be read,\n"
    "64 bad usage.\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "velk-report: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// FILE is a data file or Velk's CSV export, read as File > Open reads them.
bool LoadFile(const std::string& in, ReportModel& run, std::string& error) {
    auto doc = std::make_unique<CVelkDoc>();
    if (!doc->OnOpenDocument(in, &error)) {
        return false;
    }
    run.d.assign(doc->m_d, doc->m_d + doc->m_count);
    run.tau.assign(doc->m_tau, doc->m_tau + doc->m_count);
    run.source = doc->GetTitle();
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(in, ec);
    if (!ec) {
        const std::time_t time = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(written)));
        std::tm local{};
        char text[64];
        if (localtime_r(&time, &local) != nullptr &&
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M (file saved)", &local) > 0) {
            run.dateTime = text;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string in;
    std::string out;
    std::optional<qint64> runId;
    QString archive;
    QString server;
    // Given on the command line, these replace what the archive recorded.
    std::optional<std::string> sample, operatorName, notes;
    ReportModel run;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            return Usage("missing value after " + std::string(arg));
        }
        const std::string value = argv[++i];
        if (arg == "--in") {
            in = value;
        } else if (arg == "--out") {
            out = value;
        } else if (arg == "--run") {
            runId = ParseRunId(value);
            if (!runId) {
                return Usage("--run needs a run id (a whole number from velk-runs list)");
            }
        } else if (arg == "--archive") {
            archive = QString::fromStdString(value);
        } else if (arg == "--server") {
            server = QString::fromStdString(value);
        } else if (arg == "--sample") {
            sample = value;
        } else if (arg == "--operator") {
            operatorName = value;
        } else if (arg == "--notes") {
            notes = value;
        } else if (arg == "--model") {
            run.chosenModel = FlowModelFromName(value);
            if (!run.chosenModel) {
                return Usage("--model: no model \"" + value + "\"");
            }
        } else if (arg == "--segment") {
            const std::optional<Segment> segment = SegmentFromName(value);
            if (!segment) {
                return Usage("--segment must be up, down or all");
            }
            run.request.segment = *segment;
        } else {
            return Usage("unknown option " + std::string(arg));
        }
    }
    if (in.empty() == !runId || out.empty()) {
        return Usage("--out and one of --in FILE or --run ID are required");
    }
    if (!archive.isEmpty() && !server.isEmpty()) {
        return Usage("--archive and --server exclude each other");
    }
    // Scripts run this without a display; the PDF's fonts need no window system.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QGuiApplication app(argc, argv);

    std::string error;
    // A target that can never be written fails before the work, as for velk-plot.
    if (CheckSaveTarget(out, error) != SaveStatus::Ok) {
        std::fprintf(stderr, "velk-report: %s\n", error.c_str());
        return kExitOutput;
    }
    if (runId) {
        const std::optional<RunData> archived = ReadArchivedRun(*runId, archive, server, error);
        if (!archived) {
            std::fprintf(stderr, "velk-report: %s\n", error.c_str());
            return kExitInput;
        }
        // The choices made here stay; the rest is the run's.
        const FlowAnalysisRequest request = run.request;
        const std::optional<FlowModel> model = run.chosenModel;
        run = ArchivedRunReport(*archived);
        run.request = request;
        run.chosenModel = model;
    } else {
        if (!LoadFile(in, run, error)) {
            std::fprintf(stderr, "velk-report: %s\n", error.c_str());
            return kExitInput;
        }
        run.programVersion = ReportProgramVersion();
    }
    run.sample = sample.value_or(run.sample);
    run.operatorName = operatorName.value_or(run.operatorName);
    run.notes = notes.value_or(run.notes);
    const ReportModel runs[] = {run};
    if (!WriteReportPdf(runs, out, ReportPageSize(), error)) {
        std::fprintf(stderr, "velk-report: %s\n", error.c_str());
        return kExitOutput;
    }
    return 0;
}
