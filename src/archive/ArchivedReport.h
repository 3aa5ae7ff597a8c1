// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveStore.h"
#include "ArchiveTypes.h"
#include "ReportModel.h"
#include "RunReport.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// An archived run's problems, counted from its samples' flags and times as run control counts
// them while a run goes: out-of-range readings per range, gaps, length, and the points its own
// thresholds thin it to. reason is the archive's end mapped to run control's; an interrupted
// run, or one never ended, is counted as stopped at its last sample.
RunReport ArchivedRunProblems(const RunData& run);

// "Run complete after 1 min 5 s: 217 samples, 40 points." or what an interrupted or open run is.
std::string ArchivedRunEnd(const RunData& run, const RunReport& problems);

// The report of an archived run as File > Report writes it for a run at hand: its sample,
// operator, notes, start (local time), head, ranges, T0-T2, thresholds, port, device, program
// version, end and warnings, and every sample, which the page plots and fits.
ReportModel ArchivedRunReport(const RunData& run);

struct RunRecords;
// The run's uid, fingerprint and signatures on the report's page.
void AddRunRecords(ReportModel& report, const RunRecords& records);

// What the archive knows of the run the form holds, beyond its samples: the details it was
// recorded with, and for a run opened from the archive its whole report.
struct RunAtHand {
    std::string sample;
    std::string operatorName;
    std::string notes;
    std::optional<ReportModel> archived;
    // The archive's uid of the run, where corrected details are stored; empty when unknown.
    QString uid;
};

// A run id as the command-line tools take it: a whole number from 1, as velk-runs list prints.
std::optional<qint64> ParseRunId(std::string_view text);

// Where a command-line tool reads a run: --run ID, from --archive FILE (empty: this computer's
// archive) or --server CONNINFO (the lab server's).
struct RunSource {
    std::optional<qint64> id;
    QString archive;
    QString server;
};
inline constexpr const char* kBadRunId =
    "--run needs a run id (a whole number from velk-runs list)";
inline constexpr const char* kArchiveOrServer = "--archive and --server exclude each other";

// Takes one of those options with its value into source: true when taken, false for a --run
// that is no run id (kBadRunId says why), nullopt for another option.
std::optional<bool> TakeRunSourceOption(const std::string& option, const std::string& value,
                                        RunSource& source);

// Opens the archive source names (empty archive: this computer's) as every tool reads one: never
// making one, never writing to another program's database, read-only where it may not write.
// False, with error saying why, when it cannot be read. Write is for a tool that logs what it
// issued or adds runs: it makes the archive where there is none.
bool OpenRunSource(CArchiveStore& store, const RunSource& source, std::string& error,
                   ArchiveAccess access = ArchiveAccess::Read);

// The run source.id names, with its samples; nullopt, with error saying why, when it cannot be
// read. Needs a QCoreApplication for Qt SQL's drivers.
// With records, also the run's uid, fingerprint and signatures.
std::optional<RunData> ReadArchivedRun(const RunSource& source, std::string& error,
                                       RunRecords* records = nullptr);

// Logs a report or export (action: audit::kReportIssued, audit::kExported) of the run source.id
// names, written to path, with the file's SHA-256 and the operating-system user, in the audit
// trail. False, with error saying why, when it cannot be logged.
bool LogIssuedFile(const RunSource& source, const char* action, const std::string& path,
                   std::string& error);
