// SPDX-License-Identifier: GPL-3.0-or-later
// velk-runs: the run archive for scripts and LIMS imports.

#include "ArchiveStore.h"
#include "ArchivedReport.h"
#include "AtomicFile.h"
#include "CommandLine.h"
#include "DataFile.h"
#include "ExchangeFiles.h"
#include "RunExchange.h"
#include "RunExport.h"
#include "TableImport.h"
#include "TrendExport.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitFailed = 2;

constexpr const char* kUsage =
    "usage: velk-runs [--archive FILE | --server CONNINFO] list [--filter TEXT]\n"
    "                 [--from YYYY-MM-DD] [--until YYYY-MM-DD]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] export ID --out FILE\n"
    "                 [--format data|json|lims-csv] [--d-threshold PCT] [--tau-threshold PCT]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] import FILE.json\n"
    "       velk-runs [--archive FILE | --server CONNINFO] import-table FILE --profile NAME\n"
    "                 [--sample TEXT]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] trend --method NAME --result NAME\n"
    "                 [--from YYYY-MM-DD] [--until YYYY-MM-DD] [--json | --csv]\n"
    "                 [--sigma moving-range|standard-deviation]\n"
    "\n"
    "list prints one run per line, newest first, tab-separated: id, started (UTC), ended (UTC),\n"
    "end reason, sample, operator, head, tau range, D range, samples, duration in seconds.\n"
    "--filter keeps runs whose sample, operator, notes, head, port or device contain TEXT;\n"
    "--from and --until (UTC days, both included) keep runs started between them.\n"
    "export thins the run with its own thresholds (or those given) and writes the data file\n"
    "as File > Save does; --format json writes the whole run (details, every reading with its\n"
    "raw words, method, results, verdict) as a run document, lims-csv one row per result.\n"
    "import reads a run document into the archive under its own uid; a run the archive holds\n"
    "already is left as it is. It prints the run's id, and \"added\" or \"present\".\n"
    "import-table reads another instrument's table (CSV or TXT) through an import profile: a\n"
    "JSON file, or the name of one saved in Velk's import-profiles folder. The run is marked as\n"
    "imported, with the file's name and SHA-256; its sample is the file's name unless --sample\n"
    "gives one. Importing the same file with the same profile again adds nothing.\n"
    "trend prints one result of a method (every version) over the runs that have a value for\n"
    "it, oldest first: each run's id, uid, start, sample, value, limits and whether it lies\n"
    "outside them or the control limits; then n, mean, sample standard deviation (n - 1), mean\n"
    "moving range, sigma and the control limits mean +- 3 sigma. sigma is MRbar / 1.128 unless\n"
    "--sigma standard-deviation takes the sample standard deviation. Tab-separated, or --json,\n"
    "or --csv (a run table, an empty line, then figure,value rows).\n"
    "The archive is $XDG_DATA_HOME/Velk/runs.sqlite unless --archive or --server (a libpq\n"
    "connection string; the password comes from ~/.pgpass or PGPASSWORD) names another.\n"
    "Exit: 0 done, 2 no such run or the archive or file failed, 64 bad usage.\n";

QDateTime ParseDay(const std::string& option, const std::string& text) {
    const QDate day = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!day.isValid()) {
        throw UsageError{option + ": a date as YYYY-MM-DD, not \"" + text + "\"."};
    }
    return QDateTime(day, QTime(0, 0), Qt::UTC);
}

double Threshold(const std::string& option, const std::string& text) {
    const std::optional<double> value = ParseNumber(text);
    if (!value || !(*value >= 0 && *value <= 10)) {
        throw UsageError{option + ": Please enter a number between 0 and 10."};
    }
    return *value;
}

struct Request {
    RunSource source;
    std::string command;
    std::string out;
    std::string format = "data";
    std::string in;
    std::string profile;
    std::optional<std::string> sample;
    RunFilter filter;
    std::optional<double> dThreshold;
    std::optional<double> tauThreshold;
    TrendQuery trend;
    std::string trendFormat = "text";
    bool help = false;
};

Request ParseArguments(int argc, char** argv) {
    Request r;
    CArguments args(argc, argv);
    while (args.Next()) {
        const std::string& a = args.Name();
        if (args.IsHelp()) {
            r.help = true;
            return r;
        }
        const auto value = [&] { return args.Value(a + " needs a value."); };
        if (a == "--archive" || a == "--server") {
            TakeRunSourceOption(a, value(), r.source);
        } else if (a == "--method" && r.command == "trend") {
            r.trend.method = QString::fromStdString(value());
        } else if (a == "--result" && r.command == "trend") {
            r.trend.result = QString::fromStdString(value());
        } else if (a == "--from" && r.command == "trend") {
            r.trend.fromUtc = ParseDay(a, value());
        } else if (a == "--until" && r.command == "trend") {
            r.trend.untilUtc = ParseDay(a, value()).addDays(1);
        } else if ((a == "--json" || a == "--csv") && r.command == "trend") {
            r.trendFormat = a.substr(2);
        } else if (a == "--sigma" && r.command == "trend") {
            const std::string name = value();
            const std::optional<SigmaEstimate> e = ParseSigmaEstimate(QString::fromStdString(name));
            if (!e) {
                throw UsageError{"--sigma: moving-range or standard-deviation, not \"" + name +
                                 "\"."};
            }
            r.trend.estimate = *e;
        } else if (a == "--filter" && r.command == "list") {
            r.filter.text = QString::fromStdString(value());
        } else if (a == "--from" && r.command == "list") {
            r.filter.fromUtc = ParseDay(a, value());
        } else if (a == "--until" && r.command == "list") {
            r.filter.untilUtc = ParseDay(a, value()).addDays(1);
        } else if (a == "--out" && r.command == "export") {
            r.out = value();
        } else if (a == "--format" && r.command == "export") {
            r.format = value();
            if (r.format != "data" && r.format != "json" && r.format != "lims-csv") {
                throw UsageError{"--format: data, json or lims-csv, not \"" + r.format + "\"."};
            }
        } else if (a == "--d-threshold" && r.command == "export") {
            r.dThreshold = Threshold(a, value());
        } else if (a == "--tau-threshold" && r.command == "export") {
            r.tauThreshold = Threshold(a, value());
        } else if (r.command.empty() && a == "import") {
            r.command = a;
            r.in = args.Value("import needs a run document (FILE.json).");
        } else if (r.command.empty() && a == "import-table") {
            r.command = a;
            r.in = args.Value("import-table needs the table's file.");
        } else if (a == "--profile" && r.command == "import-table") {
            r.profile = value();
        } else if (a == "--sample" && r.command == "import-table") {
            r.sample = value();
        } else if (r.command.empty() && (a == "list" || a == "export" || a == "trend")) {
            r.command = a;
            if (a == "export") {
                const std::optional<std::string> next = args.Peek();
                r.source.id = next ? ParseRunId(*next) : std::nullopt;
                if (!r.source.id) {
                    throw UsageError{"export needs a run id (a whole number from list)."};
                }
                args.Value();
            }
        } else {
            throw UsageError{"unknown argument \"" + a + "\"."};
        }
    }
    if (r.command.empty()) {
        throw UsageError{"list, export, import, import-table or trend?"};
    }
    if (r.command == "trend" && (r.trend.method.isEmpty() || r.trend.result.isEmpty())) {
        throw UsageError{"trend: --method and --result are required."};
    }
    if (r.command == "import-table" && r.profile.empty()) {
        throw UsageError{"import-table: --profile is required."};
    }
    if (r.command == "export" && r.out.empty()) {
        throw UsageError{"export: --out is required."};
    }
    if (!r.source.archive.isEmpty() && !r.source.server.isEmpty()) {
        throw UsageError{std::string(kArchiveOrServer) + "."};
    }
    return r;
}

// A field on one line: tabs and line ends inside the text become spaces.
std::string Field(const QString& text) {
    QString flat = text;
    for (QChar& c : flat) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return flat.toStdString();
}

void PrintRun(const RunSummary& run) {
    const RunInfo& i = run.info;
    std::string duration;
    if (run.endedUtc && i.startedUtc.isValid()) {
        // For scripts: "." whatever the locale.
        char text[32];
        const auto r =
            std::to_chars(text, text + sizeof text, i.startedUtc.msecsTo(*run.endedUtc) / 1000.0,
                          std::chars_format::fixed, 3);
        duration.assign(text, r.ptr);
    }
    std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%d\t%d\t%s\n", static_cast<long long>(run.id),
                FormatUtc(i.startedUtc).toStdString().c_str(),
                run.endedUtc ? FormatUtc(*run.endedUtc).toStdString().c_str() : "",
                run.endReason ? EndReasonName(*run.endReason) : "", Field(i.sample).c_str(),
                Field(i.operatorName).c_str(), HeadName(i.head).toStdString().c_str(),
                RangeMultiplier(i.tauRange), RangeMultiplier(i.dRange), run.sampleCount,
                duration.c_str());
}

int ExportDocument(const CTool& tool, const Request& request) {
    std::string error;
    CArchiveStore store;
    if (!OpenRunSource(store, request.source, error)) {
        tool.Say(error);
        return kExitFailed;
    }
    QString why;
    const std::optional<RunDocument> document = LoadRunDocument(store, *request.source.id, why);
    if (!document) {
        tool.Say(why.toStdString());
        return kExitFailed;
    }
    const std::string bytes =
        request.format == "json" ? RunDocumentToJson(*document) : FormatLimsCsv({*document});
    if (WriteFileAtomically(request.out, bytes, error) != SaveStatus::Ok) {
        tool.Say(request.out + " could not be written: " + error);
        return kExitFailed;
    }
    return kExitDone;
}

int Import(const CTool& tool, const Request& request) {
    std::string error;
    const std::optional<std::string> text = ReadWholeFile(request.in, error);
    if (!text) {
        tool.Say(error);
        return kExitFailed;
    }
    std::optional<RunDocument> document;
    if (request.command == "import") {
        ExchangeError fault;
        document = RunDocumentFromJson(*text, fault);
        if (!document) {
            tool.Say(request.in + ": " + fault.Text());
            return kExitFailed;
        }
    } else {
        const std::optional<ImportProfile> profile = LoadImportProfile(request.profile, error);
        if (!profile) {
            tool.Say(error);
            return kExitFailed;
        }
        const QFileInfo file(QString::fromStdString(request.in));
        document = ImportTable(*text, file.fileName().toStdString(), file.lastModified().toUTC(),
                               *profile, error);
        if (!document) {
            tool.Say(request.in + ": " + error);
            return kExitFailed;
        }
        if (request.sample) {
            document->run.summary.info.sample = QString::fromStdString(*request.sample);
        }
    }
    CArchiveStore store;
    if (!OpenRunSource(store, request.source, error, ArchiveAccess::Write)) {
        tool.Say(error);
        return kExitFailed;
    }
    QString why;
    const std::optional<ImportOutcome> outcome = ImportRunDocument(store, *document, why);
    if (!outcome) {
        tool.Say(request.in + " could not be imported: " + why.toStdString());
        return kExitFailed;
    }
    std::printf("%lld\t%s\n", static_cast<long long>(outcome->id),
                outcome->added ? "added" : "present");
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

int PrintTrend(const CTool& tool, const Request& request) {
    std::string error;
    CArchiveStore store;
    if (!OpenRunSource(store, request.source, error)) {
        tool.Say(error);
        return kExitFailed;
    }
    const std::optional<Trend> trend = store.LoadTrend(request.trend);
    if (!trend) {
        tool.Say(store.LastError().toStdString());
        return kExitFailed;
    }
    const std::string text = request.trendFormat == "json"  ? FormatTrendJson(*trend)
                             : request.trendFormat == "csv" ? FormatTrendCsv(*trend)
                                                            : FormatTrendText(*trend);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitDone : kExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    PrepareTool();
    // Qt SQL loads its drivers through the application object.
    QCoreApplication app(argc, argv);
    const CTool tool("velk-runs", kUsage);
    Request request;
    if (const std::optional<int> done =
            tool.ReadRequest(request, [&] { return ParseArguments(argc, argv); })) {
        return *done;
    }

    std::string error;
    if (request.command == "list") {
        CArchiveStore store;
        if (!OpenRunSource(store, request.source, error)) {
            tool.Say(error);
            return kExitFailed;
        }
        // A line as each row comes: an archive of any size lists in the same memory.
        if (!store.ForEachRun(request.filter, [](const RunSummary& run) {
                PrintRun(run);
                return true;
            })) {
            tool.Say(store.LastError().toStdString());
            return kExitFailed;
        }
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
    }

    if (request.command == "import" || request.command == "import-table") {
        return Import(tool, request);
    }
    if (request.command == "trend") {
        return PrintTrend(tool, request);
    }
    if (request.format != "data") {
        return ExportDocument(tool, request);
    }

    const std::optional<RunData> run = ReadArchivedRun(request.source, error);
    if (!run) {
        tool.Say(error);
        return kExitFailed;
    }
    if (!ExportRun(*run, request.dThreshold.value_or(run->summary.info.dThreshold),
                   request.tauThreshold.value_or(run->summary.info.tauThreshold), request.out,
                   error)) {
        tool.Say(request.out + " could not be written: " + error);
        return kExitFailed;
    }
    return kExitDone;
}
