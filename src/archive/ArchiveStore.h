// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveRecords.h"
#include "ArchiveStats.h"
#include "ArchiveTypes.h"

#include "MethodResults.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

// The schema this program writes; an archive at a lower version is migrated when opened.
inline constexpr int kSchemaVersion = 9;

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
    // Whether a change replaces what a run holds: always (a correction made here), or only
    // what is older than the change (a copy of it arriving from elsewhere).
    enum class Overwrite { Always, Older };
    // A run's sample, operator and notes as corrected after it was recorded, at editedUtc, with
    // an audit row for each field that changed (a copy, Overwrite::Older, writes none: its rows
    // come with the trail it was copied from). A signed run takes a change only with a reason,
    // and the change voids its signatures. False, with LastError, when the archive has no run of
    // that uid or the change is refused. Keeping a later correction is no failure.
    bool UpdateRunDetails(const QString& uid, const QString& sample, const QString& operatorName,
                          const QString& notes, const AuditActor& actor,
                          const QDateTime& editedUtc = QDateTime::currentDateTimeUtc(),
                          Overwrite overwrite = Overwrite::Always);
    // This local archive's runs have a copy on a lab server: a correction of a run's details
    // or its results stored here put the run in the outbox, which sends them there.
    void SetServerCopy(bool kept) { m_serverCopy = kept; }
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

    // Records (RecordsStore.cpp). Readings are never deleted: a run is retired, with a reason,
    // and leaves the list unless RunFilter::includeRetired.
    bool RetireRun(qint64 id, const AuditActor& actor);
    // Appends a row to the audit trail, filling in its seq, time (when empty), prevHash and hash.
    // Call inside a transaction that also holds the change it records (WithTransaction).
    bool AppendAudit(AuditEntry& entry);
    // Runs body in a transaction (on PostgreSQL holding the audit chain's lock); commits when it
    // returns true. The store's own writes inside body join it, so that several of them (a run
    // imported whole) stand or fall together.
    bool WithTransaction(const std::function<bool()>& body);
    // The whole trail, or a run's rows, in order; only the rows after afterSeq.
    std::optional<std::vector<AuditEntry>> LoadAudit(const std::optional<QString>& runUid = {},
                                                     std::int64_t afterSeq = 0);
    // The fingerprint the run's readings and settings have now (not the stored one).
    std::optional<QString> ComputeFingerprint(qint64 runId);
    // Recomputes every run's fingerprint (or one run's) and the whole audit chain.
    std::optional<ArchiveVerification> Verify(std::optional<qint64> runId = std::nullopt);
    // The run's uid, fingerprint and signatures (with their void state): what a run document
    // and a report carry. nullopt with LastError when there is no such run.
    std::optional<RunRecords> LoadRunRecords(qint64 runId);
    // Signs the run for the account, recording the run's fingerprint now. The caller has checked
    // the password and the role (SignRunAs).
    bool AddSignature(qint64 runId, const Account& signer, SignMeaning meaning);
    // A report or an export of the run, logged with the file's SHA-256.
    bool LogIssued(qint64 runId, const char* action, const QString& file, const QString& sha256,
                   const QString& user);

    // Velk accounts (RecordsStore.cpp).
    std::optional<bool> HasAccounts();
    bool AddAccount(const Account& account, const QString& byUser);
    // nullopt with LastError empty when there is no such account.
    std::optional<Account> FindAccount(const QString& name);
    std::optional<std::vector<Account>> ListAccounts();
    bool SetAccountDisabled(const QString& name, bool disabled, const QString& byUser);
    // Sets the password set at nowUtc, why in the audit row's reason (an expired one, say).
    bool SetAccountPassword(const QString& name, const std::string& hash, const QString& byUser,
                            const QString& why = {},
                            const QDateTime& nowUtc = QDateTime::currentDateTimeUtc());
    // Checks name's password at nowUtc; a failure counts towards the lock-out and is an audit
    // row, a success clears the count. An expired password (right, but too old) counts as no
    // failure but is refused, and is an audit row too. The account is filled in on Ok and on
    // Expired.
    SignInResult SignIn(const QString& name, const std::string& password, Account& account,
                        const QDateTime& nowUtc = QDateTime::currentDateTimeUtc());
    AccountPolicy LoadPolicy();
    bool StorePolicy(const AccountPolicy& policy, const QString& byUser);

    // Copying a station's trail to the lab server (RecordsStore.cpp). This archive's uid, which
    // its rows carry there.
    std::optional<QString> ArchiveUid();
    // The highest seq of the rows of archiveUid's trail stored here; 0 for none.
    std::optional<std::int64_t> CopiedAuditSeq(const QString& archiveUid);
    // The signature written with the audit row seq; nullopt with LastError empty when none.
    std::optional<Signature> SignatureOfAuditRow(std::int64_t seq);
    // Appends row of archiveUid's trail to this trail, once: a row stored before is left as it
    // is. A "signed" row brings its signature (signature) and a "retired" row retires the run,
    // unless it is retired already. False, with LastError (and LastRefused when the login lacks
    // the right), when it could not be stored.
    bool CopyAuditRow(const AuditEntry& row, const QString& archiveUid,
                      const std::optional<Signature>& signature);
    // Whether the last failure was the server refusing the login the right to do it.
    bool LastRefused() const { return m_refused; }

    // Local runs that still have to reach the lab server.
    bool AddToOutbox(qint64 runId);
    std::optional<std::vector<qint64>> Outbox();
    bool RemoveFromOutbox(qint64 runId);
    // Removes the run only if `unchanged` holds for it as it is now, checked and removed under the
    // write lock: a correction or results stored between a send and its removal stay queued.
    bool RemoveFromOutboxIf(qint64 runId, const std::function<bool(const RunSummary&)>& unchanged);

    std::optional<int> SchemaVersion();

    // QC methods (MethodStore.cpp). A method without a uid gets the uid its name already has
    // here, or a new one. A version is stored once; storing it again with another definition
    // replaces it only while no run has used it: a used version never changes. Each version
    // stored is an audit row naming user, with the definition; a copy from elsewhere
    // (Overwrite::Older) never replaces a version and writes no row, its own row travelling with
    // the trail it came from.
    bool StoreMethod(Method& method, const QString& user = OsActor(),
                     Overwrite overwrite = Overwrite::Always);
    // The newest version of the method of that name (or uid), or the version asked for; nullopt
    // with LastError empty when there is none, with it set when the archive failed.
    std::optional<Method> FindMethod(const QString& nameOrUid,
                                     std::optional<int> version = std::nullopt);
    // The newest version of every method, by name.
    std::optional<std::vector<Method>> ListMethods();
    // Whether a run was taken by or evaluated against this version.
    std::optional<bool> MethodVersionUsed(const QString& uid, int version);
    // The run's method, results and verdict, evaluated at evaluatedUtc, replacing results
    // stored before (with Overwrite::Older only results stored before evaluatedUtc), with an
    // audit row naming user that keeps the results before and after. Like a correction of the
    // details, it voids the run's signatures. A copy from elsewhere (Overwrite::Older) writes
    // no row: the row it was made with comes with the trail.
    bool StoreResults(qint64 runId, const Method& method, const MethodResults& results,
                      const QDateTime& evaluatedUtc = QDateTime::currentDateTimeUtc(),
                      Overwrite overwrite = Overwrite::Always, const QString& user = OsActor());
    // Whether this version of the method is stored here.
    std::optional<bool> HasMethodVersion(const QString& uid, int version);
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
    bool FingerprintEndedRuns();
    bool StoreFingerprint(qint64 runId);
    // False, with LastError, when the run is signed and the change comes without a reason.
    bool RefuseUnreasonedChange(qint64 runId, const AuditActor& actor);
    bool NoSuchAccount(const QString& name);
    bool Exec(const QString& statement);
    // A write's own transaction, or none inside WithTransaction's, which then commits or rolls
    // back everything.
    bool BeginOwn();
    bool CommitOwn();
    void RollbackOwn();
    bool QueryRuns(const RunFilter& filter, const std::optional<RunPageKey>& after, int limit,
                   const std::function<bool(const class QSqlQuery&)>& row);
    bool QueueForServer(const QString& uid);
    // Runs "UPDATE runs SET <sets>, <stampColumn> = stamp WHERE <keyColumn> = key" with values
    // bound to sets, in q; with Overwrite::Older only where the row's stamp is older. The caller
    // reads q.numRowsAffected().
    bool StampedUpdate(class QSqlQuery& q, const QString& sets, const QVariantList& values,
                       const char* stampColumn, const char* keyColumn, const QVariant& key,
                       const QDateTime& stamp, Overwrite overwrite);
    // Whether the statement, with uid and version bound, finds a row.
    std::optional<bool> FindsRow(const char* statement, const QString& uid, int version);

    QString m_name;
    QString m_localPath; // the file itself, its links resolved
    ArchiveAccess m_access = ArchiveAccess::Write;
    ArchiveEngine m_engine = ArchiveEngine::SQLite;
    ArchiveFailure m_failure = ArchiveFailure::None;
    QString m_error;
    bool m_serverCopy = false;
    bool m_refused = false;
    bool m_inTransaction = false; // inside WithTransaction's body
};
