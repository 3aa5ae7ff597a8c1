// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveStats.h"
#include "ArchiveTypes.h"

#include "MethodResults.h"

#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The schema this program writes; an archive at a lower version is migrated when opened.
inline constexpr int kSchemaVersion = 7;

enum class ArchiveEngine { SQLite, PostgreSQL };

// Why the last Open failed: Unreachable may pass (the server answers again later); Rejected
// needs the user (credentials, database or role); Schema means a newer program wrote the archive.
enum class ArchiveFailure { None, Unreachable, Rejected, Schema, Other };

// Write makes the archive where there is none, takes Velk's schema to the current version and
// keeps its own SQLite archive in WAL mode. Read never makes one, refuses a database that is no
// Velk archive, leaves the journal alone and opens a file it may not write read-only.
enum class ArchiveAccess { Write, Read };

// $XDG_DATA_HOME/Velk/runs.sqlite, by default ~/.local/share/Velk/runs.sqlite; on Windows
// %LOCALAPPDATA%\Velk\runs.sqlite.
QString DefaultArchivePath();

// A new run's uid, as InsertRun gives one.
QString NewRunUid();

// One connection to an archive, SQLite or PostgreSQL, through the same statements. A Qt SQL
// connection belongs to the thread that opened it: use a store from that thread only.
class CArchiveStore {
  public:
    CArchiveStore();
    ~CArchiveStore();
    CArchiveStore(const CArchiveStore&) = delete;
    CArchiveStore& operator=(const CArchiveStore&) = delete;

    // For writing: creates the folder (0700) and the file (0600) as needed, in WAL mode, and
    // brings the schema up to date. Links in path are followed only as a save follows them.
    bool OpenLocal(const QString& path, ArchiveAccess access = ArchiveAccess::Write);
    // conninfo is libpq's keyword=value string; the password comes from libpq's own places
    // (~/.pgpass, PGPASSFILE, PGPASSWORD, a service file).
    bool OpenServer(const QString& conninfo, ArchiveAccess access = ArchiveAccess::Write);
    void Close();
    bool IsOpen() const;
    ArchiveEngine Engine() const { return m_engine; }
    ArchiveFailure LastFailure() const { return m_failure; }
    const QString& LastError() const { return m_error; }
    QSqlDatabase Database() const;

    // Inserts the run's row; fills info.uid when empty. Returns the new id.
    std::optional<qint64> InsertRun(RunInfo& info);
    // All samples in one transaction, with the run's sample_count; a sample already stored
    // (same run and idx) is left as it is.
    bool AppendSamples(qint64 runId, const std::vector<ArchivedSample>& samples);
    bool EndRun(qint64 runId, const QDateTime& endedUtc, EndReason reason);
    // A run's sample, operator and notes as corrected after it was recorded; false, with
    // LastError, when the archive has no run of that uid.
    bool UpdateRunDetails(const QString& uid, const QString& sample, const QString& operatorName,
                          const QString& notes);
    // Ends every run without an end that no live process records (RunLockPath) as interrupted,
    // at its last sample's time; returns the most recently started of them.
    std::optional<qint64> MarkInterrupted();
    // The lock file a recording process holds for the run with uid in this local archive.
    QString RunLockPath(const QString& uid) const;

    // A descriptor of our own for the server connection's socket, for another thread to cut a
    // blocked call short with shutdown(); -1 without one. The caller closes it.
    int DuplicateServerSocket() const;

    // Newest first.
    std::optional<std::vector<RunSummary>> ListRuns(const RunFilter& filter = {});
    // The same rows one at a time, none kept: take returns false to stop early.
    bool ForEachRun(const RunFilter& filter, const std::function<bool(const RunSummary&)>& take);
    // Up to limit rows of the list after the row of key after (from the top without one), found
    // through the index from there, so that every page costs the same.
    std::optional<RunPage> ListRunsPage(const RunFilter& filter,
                                        const std::optional<RunPageKey>& after, int limit);
    std::optional<RunSummary> FindRun(qint64 id);
    std::optional<qint64> FindRunByUid(const QString& uid);
    std::optional<RunData> LoadRun(qint64 id);
    // The run's samples with idx >= fromIdx, in order.
    std::optional<std::vector<ArchivedSample>> LoadSamples(qint64 runId, int fromIdx = 0);
    // The idx the run's next sample gets: one past the highest stored.
    std::optional<int> NextSampleIndex(qint64 runId);
    bool DeleteRun(qint64 id);

    // Local runs that still have to reach the lab server.
    bool AddToOutbox(qint64 runId);
    std::optional<std::vector<qint64>> Outbox();
    bool RemoveFromOutbox(qint64 runId);

    std::optional<int> SchemaVersion();

    // QC methods (MethodStore.cpp). A method without a uid gets the uid its name already has
    // here, or a new one. A version is stored once; storing it again with another definition
    // replaces it only while no run has used it: a used version never changes.
    bool StoreMethod(Method& method);
    // The newest version of the method of that name (or uid), or the version asked for; nullopt
    // with LastError empty when there is none, with it set when the archive failed.
    std::optional<Method> FindMethod(const QString& nameOrUid,
                                     std::optional<int> version = std::nullopt);
    // The newest version of every method, by name.
    std::optional<std::vector<Method>> ListMethods();
    // Whether a run was taken by or evaluated against this version.
    std::optional<bool> MethodVersionUsed(const QString& uid, int version);
    // The run's method, results and verdict, replacing results stored before.
    bool StoreResults(qint64 runId, const Method& method, const MethodResults& results);
    // The run's stored results in their order.
    std::optional<std::vector<ResultValue>> LoadResults(qint64 runId);

    // Replicates and trends (StatsStore.cpp): every figure is computed by the engine, so an
    // archive of any size answers without its runs being read into memory.
    // The runs of the same sample (ignoring case and outer spaces) under the same method as the
    // run runId, itself included, in start order.
    std::optional<std::vector<qint64>> ReplicateRuns(qint64 runId);
    // Each result the runs have, in the method's order: mean, sample standard deviation and CV.
    std::optional<std::vector<ResultStatistics>>
    ResultStatisticsOf(const std::vector<qint64>& runIds);
    // One result of one method over time; nullopt with LastError when the archive fails or
    // has no such method or result.
    std::optional<Trend> LoadTrend(const TrendQuery& query);

  private:
    bool Open(ArchiveEngine engine, const QString& where, ArchiveAccess access);
    bool ConnectLocal(const QString& path, ArchiveAccess access);
    bool ConnectServer(const QString& conninfo);
    bool Fail(ArchiveFailure failure, const QString& error);
    bool FailQuery(const class QSqlQuery& query);
    bool Migrate();
    bool Exec(const QString& statement);
    bool QueryRuns(const RunFilter& filter, const std::optional<RunPageKey>& after, int limit,
                   const std::function<bool(const class QSqlQuery&)>& row);

    QString m_name;
    QString m_localPath; // the file itself, its links resolved
    ArchiveAccess m_access = ArchiveAccess::Write;
    ArchiveEngine m_engine = ArchiveEngine::SQLite;
    ArchiveFailure m_failure = ArchiveFailure::None;
    QString m_error;
};
