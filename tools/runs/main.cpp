// SPDX-License-Identifier: GPL-3.0-or-later
// velk-runs: the run archive for scripts and LIMS imports.

#include "ArchiveStore.h"
#include "ArchivedReport.h"
#include "CommandLine.h"
#include "DataFile.h"
#include "RunExport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kExitFailed = 2;

constexpr const char* kUsage =
    "usage: velk-runs [--archive FILE | --server CONNINFO] list [--filter TEXT]\n"
    "                 [--from YYYY-MM-DD] [--until YYYY-MM-DD] [--json]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] export ID --out FILE\n"
    "                 [--d-threshold PCT] [--tau-threshold PCT]\n"
    "\n"
    "list prints one run per line, newest first, tab-separated: id, started (UTC), ended (UTC),\n"
    "end reason, sample, operator, head, tau range, D range, samples, duration in seconds,\n"
    "the QC method's verdict (pass, fail, empty without one) and the mean temperature in\n"
    "degrees C (empty without one). --json prints a JSON array instead, one object per run\n"
    "with these and the notes, the method, and the temperature's source, set-point,\n"
    "tolerance, minimum and maximum; numbers with \".\" always, null where there is none.\n"
    "--filter keeps runs whose sample, operator, notes, head, port or device contain TEXT;\n"
    "--from and --until (UTC days, both included) keep runs started between them.\n"
    "export thins the run with its own thresholds (or those given) and writes the data file\n"
    "as File > Save does.\n"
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
    RunFilter filter;
    std::optional<double> dThreshold;
    std::optional<double> tauThreshold;
    bool json = false;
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
        } else if (a == "--filter" && r.command == "list") {
            r.filter.text = QString::fromStdString(value());
        } else if (a == "--from" && r.command == "list") {
            r.filter.fromUtc = ParseDay(a, value());
        } else if (a == "--until" && r.command == "list") {
            r.filter.untilUtc = ParseDay(a, value()).addDays(1);
        } else if (args.Is("--json") && r.command == "list") {
            r.json = true;
        } else if (a == "--out" && r.command == "export") {
            r.out = value();
        } else if (a == "--d-threshold" && r.command == "export") {
            r.dThreshold = Threshold(a, value());
        } else if (a == "--tau-threshold" && r.command == "export") {
            r.tauThreshold = Threshold(a, value());
        } else if (r.command.empty() && (a == "list" || a == "export")) {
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
        throw UsageError{"list or export?"};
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

// For scripts: "." whatever the locale; empty for NaN.
std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return {};
    }
    char text[48];
    const auto r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, r.ptr);
}

std::optional<double> DurationSeconds(const RunSummary& run) {
    if (!run.endedUtc || !run.info.startedUtc.isValid()) {
        return std::nullopt;
    }
    return run.info.startedUtc.msecsTo(*run.endedUtc) / 1000.0;
}

void PrintRun(const RunSummary& run) {
    const RunInfo& i = run.info;
    const std::optional<double> duration = DurationSeconds(run);
    std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%d\t%d\t%s\t%s\t%s\n",
                static_cast<long long>(run.id), FormatUtc(i.startedUtc).toStdString().c_str(),
                run.endedUtc ? FormatUtc(*run.endedUtc).toStdString().c_str() : "",
                run.endReason ? EndReasonName(*run.endReason) : "", Field(i.sample).c_str(),
                Field(i.operatorName).c_str(), HeadName(i.head).toStdString().c_str(),
                RangeMultiplier(i.tauRange), RangeMultiplier(i.dRange), run.sampleCount,
                duration ? Fixed(*duration, 3).c_str() : "", run.verdict.toStdString().c_str(),
                Fixed(i.tempMeanC, 2).c_str());
}

QJsonValue JsonNumber(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonValue JsonText(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject RunJson(const RunSummary& run) {
    const RunInfo& i = run.info;
    const std::optional<double> duration = DurationSeconds(run);
    QJsonObject method;
    if (!i.methodUid.isEmpty()) {
        method = {{"uid", i.methodUid},
                  {"version",
                   i.methodVersion ? QJsonValue(*i.methodVersion) : QJsonValue(QJsonValue::Null)}};
    }
    return {
        {"id", run.id},
        {"uid", i.uid},
        {"started_utc", FormatUtc(i.startedUtc)},
        {"ended_utc", run.endedUtc ? JsonText(FormatUtc(*run.endedUtc)) : QJsonValue()},
        {"end_reason", run.endReason ? JsonText(EndReasonName(*run.endReason)) : QJsonValue()},
        {"duration_s", duration ? QJsonValue(*duration) : QJsonValue()},
        {"sample", i.sample},
        {"operator", i.operatorName},
        {"notes", i.notes},
        {"head", HeadName(i.head)},
        {"tau_range", RangeMultiplier(i.tauRange)},
        {"d_range", RangeMultiplier(i.dRange)},
        {"sample_count", run.sampleCount},
        {"method", method.isEmpty() ? QJsonValue() : QJsonValue(method)},
        {"verdict", JsonText(run.verdict)},
        {"temperature",
         QJsonObject{{"source", i.tempSource.isEmpty() ? QStringLiteral("none") : i.tempSource},
                     {"set_c", JsonNumber(i.tempSetC)},
                     {"tolerance_k", JsonNumber(i.tempTolK)},
                     {"min_c", JsonNumber(i.tempMinC)},
                     {"mean_c", JsonNumber(i.tempMeanC)},
                     {"max_c", JsonNumber(i.tempMaxC)},
                     {"wait_skipped", i.tempWaitSkipped}}},
    };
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
        // A line as each row comes: an archive of any size lists in the same memory. The JSON
        // array too is written an element at a time.
        bool first = true;
        if (request.json) {
            std::fputs("[", stdout);
        }
        if (!store.ForEachRun(request.filter, [&](const RunSummary& run) {
                if (request.json) {
                    std::fputs(first ? "\n" : ",\n", stdout);
                    std::fputs(
                        QJsonDocument(RunJson(run)).toJson(QJsonDocument::Compact).constData(),
                        stdout);
                } else {
                    PrintRun(run);
                }
                first = false;
                return true;
            })) {
            tool.Say(store.LastError().toStdString());
            return kExitFailed;
        }
        if (request.json) {
            std::fputs(first ? "]\n" : "\n]\n", stdout);
        }
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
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
