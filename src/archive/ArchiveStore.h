// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTypes.h"

#include <QSqlDatabase>
#include <QString>

#include <optional>
#include <vector>

// The schema this program writes; an archive at a lower version is migrated when opened.
inline constexpr int kSchemaVersion = 2;

enum class ArchiveEngine { SQLite, PostgreSQL };

// Why the last Open failed: Unreachable may pass (the server answers again later); Rejected
// needs the user (credentials, database or role); Schema means a newer program wrote the archive.
enum class ArchiveFailure { None, Unreachable, Rejected, Schema, Other };

// $XDG_DATA_HOME/Velk/runs.sqlite, by default ~/.local/share/Velk/runs.sqlite.
QString DefaultArchivePath();

// One connection to an archive, SQLite or PostgreSQL, through the same statements. A Qt SQL
// connection belongs to the thread that opened it: use a store from that thread only.
class CArchiveStore {
  public:
    CArchiveStore();
    ~CArchiveStore();
    CArchiveStore(const CArchiveStore&) = delete;
    CArchiveStore& operator=(const CArchiveStore&) = delete;

    // Opens (creating folder and file as needed) in WAL mode and brings the schema up to date.
    bool OpenLocal(const QString& path);
    // conninfo is libpq's keyword=value string; the password comes from libpq's own places
    // (~/.pgpass, PGPASSFILE, PGPASSWORD, a service file).
    bool OpenServer(const QString& conninfo);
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
    // Ends every run without an end as interrupted, at its last sample's time; returns the most
    // recently started of them.
    std::optional<qint64> MarkInterrupted();

    // Newest first.
    std::optional<std::vector<RunSummary>> ListRuns(const RunFilter& filter = {});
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

  private:
    bool Open(ArchiveEngine engine, const QString& where);
    bool ConnectLocal(const QString& path);
    bool ConnectServer(const QString& conninfo);
    bool Fail(ArchiveFailure failure, const QString& error);
    bool FailQuery(const class QSqlQuery& query);
    bool Migrate();
    bool Exec(const QString& statement);

    QString m_name;
    ArchiveEngine m_engine = ArchiveEngine::SQLite;
    ArchiveFailure m_failure = ArchiveFailure::None;
    QString m_error;
};
