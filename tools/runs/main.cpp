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
// A wrong password, a locked or disabled account, or a role that may not do it.
constexpr int kExitRefused = 3;
// verify found a run or an audit row that no longer matches.
constexpr int kExitMismatch = 6;

constexpr const char* kUsage =
    "usage: velk-runs [--archive FILE | --server CONNINFO] list [--all] [--filter TEXT]\n"
    "                 [--from YYYY-MM-DD] [--until YYYY-MM-DD] [--json]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] export ID --out FILE\n"
    "                 [--format data|json|lims-csv] [--d-threshold PCT] [--tau-threshold PCT]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] retire ID --reason TEXT\n"
    "                 [--user NAME --password-stdin]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] audit [ID]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] verify [ID]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] sign ID --meaning reviewed|approved\n"
    "                 --user NAME --password-stdin\n"
    "       velk-runs [--archive FILE | --server CONNINFO] import FILE.json\n"
    "       velk-runs [--archive FILE | --server CONNINFO] import-table FILE --profile NAME\n"
    "                 [--sample TEXT]\n"
    "       velk-runs [--archive FILE | --server CONNINFO] trend --method NAME --result NAME\n"
    "                 [--from YYYY-MM-DD] [--until YYYY-MM-DD] [--json | --csv]\n"
    "                 [--sigma moving-range|standard-deviation]\n"
    "\n"
    "list prints one run per line, newest first, tab-separated: id, started (UTC), ended (UTC),\n"
    "end reason, sample, operator, head, tau range, D range, samples, duration in seconds,\n"
    "the QC method's verdict (pass, fail, empty without one), the mean temperature in degrees C\n"
    "(empty without one) and when the run was retired (UTC). --all lists retired runs too.\n"
    "--json prints a JSON array instead, one object per run with these and the notes, the\n"
    "method, and the temperature's source, set-point, tolerance, minimum and maximum; numbers\n"
    "with \".\" always, null where there is none.\n"
    "--filter keeps runs whose sample, operator, notes, head, port or device contain TEXT;\n"
    "--from and --until (UTC days, both included) keep runs started between them.\n"
    "export thins the run with its own thresholds (or those given) and writes the data file\n"
    "as File > Save does; --format json writes the whole run (details, every reading with its\n"
    "raw words, method, results, verdict) as a run document, lims-csv one row per result.\n"
    "import reads a run document into the archive under its own uid; a run the archive holds\n"
    "already is left as it is. It prints the run's id, and \"added\" or \"present\".\n"
    "import-table reads another instrument's table (CSV, TXT or an XLSX workbook's first\n"
    "sheet) through an import profile: a JSON file, or the name of one saved in Velk's\n"
    "import-profiles folder. The run is marked as imported, with the file's name and SHA-256;\n"
    "its sample is the file's name unless --sample gives one. Importing the same file with the\n"
    "same profile again adds nothing.\n"
    "retire takes the run off the list, with the reason in its audit trail; its readings stay.\n"
    "Where the archive has Velk accounts it takes a reviewer's or admin's name and password.\n"
    "audit prints the audit trail (of one run), oldest first, tab-separated: seq, time (UTC),\n"
    "user, action, run uid, field, old value, new value, reason.\n"
    "verify recomputes every run's fingerprint (or one run's) and the audit chain, and names\n"
    "each run and audit row that no longer matches.\n"
    "sign signs the run for the Velk account NAME, whose password is read from the first line\n"
    "of standard input; \"approved\" takes an admin, \"reviewed\" a reviewer or admin.\n"
    "trend prints one result of a method (every version) over the runs that have a value for\n"
    "it, oldest first: each run's id, uid, start, sample, value, limits and whether it lies\n"
    "outside them or the control limits; then n, mean, sample standard deviation (n - 1), mean\n"
    "moving range, sigma and the control limits mean +- 3 sigma. sigma is MRbar / 1.128 unless\n"
    "--sigma standard-deviation takes the sample standard deviation. Tab-separated, or --json,\n"
    "or --csv (a run table, an empty line, then figure,value rows).\n"
    "The archive is $XDG_DATA_HOME/Velk/runs.sqlite unless --archive or --server (a libpq\n"
    "connection string; the password comes from ~/.pgpass or PGPASSWORD) names another.\n"
    "Exit: 0 done, 2 no such run or the archive or file failed, 3 refused (password, account\n"
    "or role), 6 verify found a mismatch, 64 bad usage.\n";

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
    bool json = false;
    QString reason;
    QString user;
    bool passwordStdin = false;
    std::optional<SignMeaning> meaning;
    TrendQuery trend;
    std::string trendFormat = "text";
    bool help = false;
};

// The commands that take a run id, and those that may.
bool NeedsId(const std::string& command) {
    return command == "export" || command == "retire" || command == "sign";
}
bool MayTakeId(const std::string& command) {
    return command == "audit" || command == "verify";
}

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
        } else if (a == "--all" && r.command == "list") {
            r.filter.includeRetired = true;
        } else if (a == "--reason" && r.command == "retire") {
            r.reason = QString::fromStdString(value());
        } else if (a == "--user" && (r.command == "retire" || r.command == "sign")) {
            r.user = QString::fromStdString(value());
        } else if (a == "--password-stdin" && (r.command == "retire" || r.command == "sign")) {
            r.passwordStdin = true;
        } else if (a == "--meaning" && r.command == "sign") {
            r.meaning = ParseMeaning(value());
            if (!r.meaning) {
                throw UsageError{"--meaning: reviewed or approved."};
            }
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
        } else if (args.Is("--json") && r.command == "list") {
            r.json = true;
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
        } else if (r.command.empty() &&
                   (a == "list" || a == "trend" || NeedsId(a) || MayTakeId(a))) {
            r.command = a;
            const std::optional<std::string> next = args.Peek();
            if (NeedsId(a) || (next && !next->starts_with("--"))) {
                r.source.id = next ? ParseRunId(*next) : std::nullopt;
                if (!r.source.id) {
                    throw UsageError{a + " needs a run id (a whole number from list)."};
                }
                args.Value();
            }
        } else {
            throw UsageError{"unknown argument \"" + a + "\"."};
        }
    }
    if (r.command.empty()) {
        throw UsageError{
            "list, export, import, import-table, trend, retire, audit, verify or sign?"};
    }
    if (r.command == "retire" && r.reason.trimmed().isEmpty()) {
        throw UsageError{"retire: --reason is required."};
    }
    if (r.command == "sign" && (!r.meaning || r.user.isEmpty() || !r.passwordStdin)) {
        throw UsageError{"sign: --meaning, --user and --password-stdin are required."};
    }
    if (r.passwordStdin != !r.user.isEmpty()) {
        throw UsageError{r.command + ": --user and --password-stdin go together."};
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
    return OneLineField(text.toStdString());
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
    std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%d\t%d\t%s\t%s\t%s\t%s\n",
                static_cast<long long>(run.id), FormatUtc(i.startedUtc).toStdString().c_str(),
                run.endedUtc ? FormatUtc(*run.endedUtc).toStdString().c_str() : "",
                run.endReason ? EndReasonName(*run.endReason) : "", Field(i.sample).c_str(),
                Field(i.operatorName).c_str(), HeadName(i.head).toStdString().c_str(),
                RangeMultiplier(i.tauRange), RangeMultiplier(i.dRange), run.sampleCount,
                duration ? Fixed(*duration, 3).c_str() : "", run.verdict.toStdString().c_str(),
                Fixed(i.tempMeanC, 2).c_str(),
                run.retiredUtc ? FormatUtc(*run.retiredUtc).toStdString().c_str() : "");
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
        {"retired_utc", run.retiredUtc ? JsonText(FormatUtc(*run.retiredUtc)) : QJsonValue()},
    };
}

int Audit(const CTool& tool, CArchiveStore& store, const Request& request) {
    std::optional<QString> uid;
    if (request.source.id) {
        const std::optional<RunSummary> run = store.FindRun(*request.source.id);
        if (!run) {
            tool.Say(store.LastError().toStdString());
            return kExitFailed;
        }
        uid = run->info.uid;
    }
    const std::optional<std::vector<AuditEntry>> rows = store.LoadAudit(uid);
    if (!rows) {
        tool.Say(store.LastError().toStdString());
        return kExitFailed;
    }
    for (const AuditEntry& e : *rows) {
        std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", static_cast<long long>(e.seq),
                    e.timeUtc.c_str(), Field(QString::fromStdString(e.user)).c_str(),
                    e.action.c_str(), e.runUid.c_str(),
                    Field(QString::fromStdString(e.field)).c_str(),
                    Field(QString::fromStdString(e.oldValue)).c_str(),
                    Field(QString::fromStdString(e.newValue)).c_str(),
                    Field(QString::fromStdString(e.reason)).c_str());
    }
    return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
}

int Verify(const CTool& tool, CArchiveStore& store, const Request& request) {
    const std::optional<ArchiveVerification> found = store.Verify(request.source.id);
    if (!found) {
        tool.Say(store.LastError().toStdString());
        return kExitFailed;
    }
    for (const RunMismatch& run : found->runs) {
        std::printf("run %lld (%s): %s\n", static_cast<long long>(run.id),
                    run.uid.toStdString().c_str(), run.problem.toStdString().c_str());
    }
    for (std::int64_t seq : found->auditRows) {
        std::printf("audit row %lld: does not match the chain (changed, or a row before it was "
                    "removed)\n",
                    static_cast<long long>(seq));
    }
    std::printf("%d runs and %d audit rows checked: %s\n", found->runsChecked,
                found->auditRowsChecked,
                found->Ok() ? "all match"
                            : QStringLiteral("%1 do not match")
                                  .arg(found->runs.size() + found->auditRows.size())
                                  .toStdString()
                                  .c_str());
    if (std::fflush(stdout) != 0) {
        return kExitFailed;
    }
    return found->Ok() ? kExitDone : kExitMismatch;
}

// Who retires: the account named, its password and role checked, where the archive keeps Velk
// accounts; the operating-system user where it keeps none.
std::optional<QString> RetiringUser(const CTool& tool, CArchiveStore& store, const Request& request,
                                    int& exit) {
    const std::optional<bool> accounts = store.HasAccounts();
    exit = kExitFailed;
    if (!accounts) {
        tool.Say(store.LastError().toStdString());
        return std::nullopt;
    }
    if (!*accounts) {
        return OsActor();
    }
    exit = kExitRefused;
    if (request.user.isEmpty()) {
        tool.Say("this archive has Velk accounts: retire needs --user NAME --password-stdin.");
        return std::nullopt;
    }
    Account account;
    const SignInResult result = store.SignIn(request.user, ReadStdinLine(), account);
    if (result != SignInResult::Ok) {
        tool.Say((result == SignInResult::Failed ? store.LastError()
                                                 : SignInMessage(result, request.user))
                     .toStdString());
        return std::nullopt;
    }
    if (!RoleAllows(account.role, Permission::Retire)) {
        tool.Say(request.user.toStdString() + " is an operator; retiring takes a reviewer or "
                                              "an admin.");
        return std::nullopt;
    }
    return account.name;
}

int LogExport(const CTool& tool, const Request& request) {
    std::string error;
    if (!LogIssuedFile(request.source, audit::kExported, request.out, error)) {
        // A read-only copy of an archive takes no log; the file is there all the same.
        tool.Say("the export is written, but it could not be logged in the run's audit trail: " +
                 error);
    }
    return kExitDone;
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
    return LogExport(tool, request);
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
    if (request.command == "trend") {
        return PrintTrend(tool, request);
    }
    if (request.command != "list" && request.command != "export" && request.command != "import" &&
        request.command != "import-table") {
        CArchiveStore store;
        // audit and verify read; retire and sign write the record.
        const bool writes = request.command == "retire" || request.command == "sign";
        if (!OpenRunSource(store, request.source, error,
                           writes ? ArchiveAccess::Write : ArchiveAccess::Read)) {
            tool.Say(error);
            return kExitFailed;
        }
        if (request.command == "audit") {
            return Audit(tool, store, request);
        }
        if (request.command == "verify") {
            return Verify(tool, store, request);
        }
        const qint64 id = *request.source.id;
        if (!store.FindRun(id)) {
            tool.Say(store.LastError().toStdString());
            return kExitFailed;
        }
        if (request.command == "sign") {
            QString why;
            if (!SignRunAs(store, id, request.user, ReadStdinLine(), *request.meaning, why)) {
                tool.Say("run " + std::to_string(id) + " was not signed: " + why.toStdString());
                return kExitRefused;
            }
            return kExitDone;
        }
        int exit = kExitFailed;
        const std::optional<QString> user = RetiringUser(tool, store, request, exit);
        if (!user) {
            return exit;
        }
        if (!store.RetireRun(id, {*user, request.reason.trimmed()})) {
            tool.Say("run " + std::to_string(id) +
                     " was not retired: " + store.LastError().toStdString());
            return kExitFailed;
        }
        return kExitDone;
    }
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

    if (request.command == "import" || request.command == "import-table") {
        return Import(tool, request);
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
    return LogExport(tool, request);
}
