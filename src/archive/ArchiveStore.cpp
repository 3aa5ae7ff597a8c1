// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveStore.h"

#include "AtomicFile.h"
#include "RunLock.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include "LibPq.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QAtomicInt g_connectionCount;

// The runs columns every summary reads, in the order RunFromRow takes them.
constexpr const char* kRunColumns =
    "id, uid, started_utc, ended_utc, end_reason, head, tau_range, d_range, t0, t1, t2, "
    "d_threshold, tau_threshold, port, device, program_version, sample, operator, notes, "
    "sample_count, method_uid, method_version, verdict, temp_set_c, temp_tol_k, temp_source, "
    "temp_wait_skipped, temp_min_c, temp_mean_c, temp_max_c, details_utc, results_utc, "
    "fingerprint, retired_utc, origin_kind, origin_file, origin_sha256, origin_profile";

// The statements of each schema step, with the engine's words for the types that differ.
struct Words {
    QString id;     // the runs key that numbers itself
    QString bigint; // a reference to it
    QString real;   // an 8-byte float
    bool sqlite = true;
};

// Triggers that refuse to change or remove rows of a table that is only ever appended to. They
// keep honest programs and slips in a SQL shell from rewriting the record; someone who owns the
// file or the database can drop them, which verify then has to catch.
QStringList AppendOnly(const Words& w, const QString& table, const QString& why) {
    if (w.sqlite) {
        return {"CREATE TRIGGER " + table + "_no_update BEFORE UPDATE ON " + table +
                    " BEGIN SELECT RAISE(ABORT, '" + why + "'); END",
                "CREATE TRIGGER " + table + "_no_delete BEFORE DELETE ON " + table +
                    " BEGIN SELECT RAISE(ABORT, '" + why + "'); END"};
    }
    return {"CREATE TRIGGER " + table + "_append_only BEFORE UPDATE OR DELETE ON " + table +
            " FOR EACH ROW EXECUTE FUNCTION velk_append_only('" + why + "')"};
}

QStringList SchemaStep(int version, const Words& w) {
    if (version == 1) {
        return {
            "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
            "CREATE TABLE runs (id " + w.id +
                ", started_utc TEXT NOT NULL, ended_utc TEXT, end_reason TEXT,"
                " head TEXT NOT NULL, tau_range INTEGER NOT NULL, d_range INTEGER NOT NULL,"
                " t0 " +
                w.real + " NOT NULL, t1 " + w.real + " NOT NULL, t2 " + w.real +
                " NOT NULL, d_threshold " + w.real + " NOT NULL, tau_threshold " + w.real +
                " NOT NULL, device TEXT NOT NULL DEFAULT '',"
                " program_version TEXT NOT NULL DEFAULT '', sample TEXT NOT NULL DEFAULT '',"
                " operator TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '')",
            "CREATE TABLE samples (run_id " + w.bigint +
                " NOT NULL REFERENCES runs(id) ON DELETE CASCADE, idx INTEGER NOT NULL,"
                " t_ms INTEGER NOT NULL, raw_tau INTEGER NOT NULL, raw_d INTEGER NOT NULL,"
                " d " +
                w.real + ", tau " + w.real + ", ratio " + w.real +
                ", flags INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (run_id, idx))",
            "CREATE INDEX runs_started ON runs (started_utc)",
            "INSERT INTO meta (key, value) VALUES ('schema_version', '1')",
        };
    }
    if (version == 2) {
        // uid identifies a run across archives (the local copy and the server's); sample_count
        // keeps the list from counting samples; outbox holds what the server has not got yet.
        return {
            "ALTER TABLE runs ADD COLUMN uid TEXT",
            "ALTER TABLE runs ADD COLUMN port TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE runs ADD COLUMN sample_count INTEGER NOT NULL DEFAULT 0",
            "UPDATE runs SET sample_count = (SELECT COUNT(*) FROM samples"
            " WHERE samples.run_id = runs.id)",
            // Filled by the migration code before the index is made.
            "",
            "CREATE UNIQUE INDEX runs_uid ON runs (uid)",
            "CREATE TABLE outbox (run_id " + w.bigint +
                " PRIMARY KEY REFERENCES runs(id) ON DELETE CASCADE)",
            "UPDATE meta SET value = '2' WHERE key = 'schema_version'",
        };
    }
    if (version == 3) {
        // The unfinished runs, looked for at every start-up, found without reading every run.
        return {
            "CREATE INDEX runs_unfinished ON runs (started_utc, id) WHERE ended_utc IS NULL",
            "UPDATE meta SET value = '3' WHERE key = 'schema_version'",
        };
    }
    if (version == 4) {
        // QC methods: each version of a method as its JSON, the method a run was taken by, its
        // verdict, and its results.
        return {
            "CREATE TABLE methods (id " + w.id +
                ", uid TEXT NOT NULL, version INTEGER NOT NULL, name TEXT NOT NULL,"
                " definition TEXT NOT NULL, saved_utc TEXT NOT NULL, UNIQUE (uid, version))",
            "CREATE INDEX methods_name ON methods (name)",
            "ALTER TABLE runs ADD COLUMN method_uid TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE runs ADD COLUMN method_version INTEGER",
            "ALTER TABLE runs ADD COLUMN verdict TEXT NOT NULL DEFAULT ''",
            "CREATE TABLE results (run_id " + w.bigint +
                " NOT NULL REFERENCES runs(id) ON DELETE CASCADE, idx INTEGER NOT NULL,"
                " name TEXT NOT NULL, value " +
                w.real + ", unit TEXT NOT NULL DEFAULT '', low " + w.real + ", high " + w.real +
                ", pass INTEGER, reason TEXT NOT NULL DEFAULT '', PRIMARY KEY (run_id, idx))",
            "UPDATE meta SET value = '4' WHERE key = 'schema_version'",
        };
    }
    if (version == 5) {
        // The temperature of each sample and of each run; runs recorded before have none.
        return {
            "ALTER TABLE samples ADD COLUMN temp_c " + w.real,
            "ALTER TABLE runs ADD COLUMN temp_set_c " + w.real,
            "ALTER TABLE runs ADD COLUMN temp_tol_k " + w.real,
            "ALTER TABLE runs ADD COLUMN temp_source TEXT NOT NULL DEFAULT 'none'",
            "ALTER TABLE runs ADD COLUMN temp_wait_skipped INTEGER NOT NULL DEFAULT 0",
            "ALTER TABLE runs ADD COLUMN temp_min_c " + w.real,
            "ALTER TABLE runs ADD COLUMN temp_mean_c " + w.real,
            "ALTER TABLE runs ADD COLUMN temp_max_c " + w.real,
            "UPDATE meta SET value = '5' WHERE key = 'schema_version'",
        };
    }
    if (version == 6) {
        // When a run's details were corrected and its results stored, so that the lab server's
        // copy takes a later change and keeps its own when that is the newer.
        return {
            "ALTER TABLE runs ADD COLUMN details_utc TEXT",
            "ALTER TABLE runs ADD COLUMN results_utc TEXT",
            "UPDATE meta SET value = '6' WHERE key = 'schema_version'",
        };
    }
    if (version == 7) {
        // Records: each run's fingerprint, retiring instead of deleting, the hash-chained audit
        // trail, electronic signatures and Velk accounts.
        QStringList step = {
            "ALTER TABLE runs ADD COLUMN fingerprint TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE runs ADD COLUMN retired_utc TEXT",
            "CREATE TABLE audit (seq " + w.bigint +
                " PRIMARY KEY, time_utc TEXT NOT NULL, user_name TEXT NOT NULL,"
                " action TEXT NOT NULL, run_uid TEXT NOT NULL DEFAULT '',"
                " field TEXT NOT NULL DEFAULT '', old_value TEXT NOT NULL DEFAULT '',"
                " new_value TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '',"
                " prev_hash TEXT NOT NULL, hash TEXT NOT NULL)",
            "CREATE INDEX audit_run ON audit (run_uid, seq)",
            "CREATE TABLE signatures (id " + w.id +
                ", run_uid TEXT NOT NULL, signer TEXT NOT NULL, full_name TEXT NOT NULL,"
                " signed_utc TEXT NOT NULL, meaning TEXT NOT NULL, fingerprint TEXT NOT NULL,"
                " audit_seq " +
                w.bigint + " NOT NULL)",
            "CREATE INDEX signatures_run ON signatures (run_uid)",
            "CREATE TABLE users (name TEXT PRIMARY KEY, full_name TEXT NOT NULL,"
            " role TEXT NOT NULL, password_hash TEXT NOT NULL, disabled INTEGER NOT NULL"
            " DEFAULT 0, failures INTEGER NOT NULL DEFAULT 0, created_utc TEXT NOT NULL)",
        };
        if (!w.sqlite) {
            step << "CREATE OR REPLACE FUNCTION velk_append_only() RETURNS trigger"
                    " LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION '%', TG_ARGV[0]; END $$";
        }
        step << AppendOnly(w, "audit", "the audit trail is only ever appended to")
             << AppendOnly(w, "signatures", "signatures are never changed or removed")
             << AppendOnly(w, "samples", "readings are never changed or deleted; retire the run")
             // Filled by the migration code: the fingerprints of the runs that ended before.
             << ""
             << "UPDATE meta SET value = '7' WHERE key = 'schema_version'";
        return step;
    }
    if (version == 8) {
        // Runs imported from other instruments' tables: where each came from.
        return {
            "ALTER TABLE runs ADD COLUMN origin_kind TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE runs ADD COLUMN origin_file TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE runs ADD COLUMN origin_sha256 TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE runs ADD COLUMN origin_profile TEXT NOT NULL DEFAULT ''",
            "UPDATE meta SET value = '8' WHERE key = 'schema_version'",
        };
    }
    if (version == 9) {
        // The lab server's copy of each station's trail, its rows known by where they came from,
        // so a row sent twice is stored once; when each password was set, for its ageing; and
        // this archive's own uid, which its rows carry there.
        return {
            "ALTER TABLE audit ADD COLUMN origin_archive TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE audit ADD COLUMN origin_seq " + w.bigint,
            "ALTER TABLE audit ADD COLUMN origin_hash TEXT NOT NULL DEFAULT ''",
            "CREATE UNIQUE INDEX audit_origin ON audit (origin_archive, origin_seq)"
            " WHERE origin_archive <> ''",
            "ALTER TABLE users ADD COLUMN password_utc TEXT",
            "UPDATE users SET password_utc = created_utc",
            // Filled by the migration code: the archive's uid.
            "",
            "UPDATE meta SET value = '9' WHERE key = 'schema_version'",
        };
    }
    return {};
}

// Creates what is missing of folder, owner-only: the archive holds samples, operators and
// notes that other users of the computer have no business reading.
bool MakePrivateFolder(const QString& folder) {
    QDir dir(folder);
    if (dir.exists()) {
        return true;
    }
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder && !MakePrivateFolder(parent)) {
        return false;
    }
    return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
           QDir(folder).exists();
}

bool MayWrite(const QString& path) {
    const QFileInfo info(path);
    // A file nobody may write is meant to stay as it is, even for root.
    if (!(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther))) {
        return false;
    }
#ifndef _WIN32
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
#else
    return info.isWritable();
#endif
}

// SQLite keeps NaN as NULL; it comes back as NaN.
double DoubleAt(const QSqlQuery& q, int column) {
    const QVariant v = q.value(column);
    return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
}

// NaN as NULL on both engines: PostgreSQL would keep a NaN, which MIN and MAX then take.
QVariant NullableDouble(double value) {
    return std::isnan(value) ? QVariant(QMetaType::fromType<double>()) : QVariant(value);
}

RunSummary RunFromRow(const QSqlQuery& q) {
    RunSummary run;
    run.id = q.value(0).toLongLong();
    RunInfo& i = run.info;
    i.uid = q.value(1).toString();
    i.startedUtc = ParseUtc(q.value(2).toString()).value_or(QDateTime());
    if (!q.value(3).isNull()) {
        run.endedUtc = ParseUtc(q.value(3).toString());
    }
    if (!q.value(4).isNull()) {
        run.endReason = ParseEndReason(q.value(4).toString());
    }
    i.head = HeadFromName(q.value(5).toString());
    i.tauRange = RangeFromMultiplier(q.value(6).toInt());
    i.dRange = RangeFromMultiplier(q.value(7).toInt());
    i.t0 = q.value(8).toDouble();
    i.t1 = q.value(9).toDouble();
    i.t2 = q.value(10).toDouble();
    i.dThreshold = q.value(11).toDouble();
    i.tauThreshold = q.value(12).toDouble();
    i.port = q.value(13).toString();
    i.device = q.value(14).toString();
    i.programVersion = q.value(15).toString();
    i.sample = q.value(16).toString();
    i.operatorName = q.value(17).toString();
    i.notes = q.value(18).toString();
    run.sampleCount = q.value(19).toInt();
    i.methodUid = q.value(20).toString();
    if (!q.value(21).isNull()) {
        i.methodVersion = q.value(21).toInt();
    }
    run.verdict = q.value(22).toString();
    i.tempSetC = DoubleAt(q, 23);
    i.tempTolK = DoubleAt(q, 24);
    i.tempSource = q.value(25).toString();
    i.tempWaitSkipped = q.value(26).toInt() != 0;
    i.tempMinC = DoubleAt(q, 27);
    i.tempMeanC = DoubleAt(q, 28);
    i.tempMaxC = DoubleAt(q, 29);
    if (!q.value(30).isNull()) {
        i.detailsUtc = ParseUtc(q.value(30).toString());
    }
    if (!q.value(31).isNull()) {
        run.resultsUtc = ParseUtc(q.value(31).toString());
    }
    run.fingerprint = q.value(32).toString();
    if (!q.value(33).isNull()) {
        run.retiredUtc = ParseUtc(q.value(33).toString());
    }
    i.originKind = q.value(34).toString();
    i.originFile = q.value(35).toString();
    i.originSha256 = q.value(36).toString();
    i.originProfile = q.value(37).toString();
    return run;
}

bool LooksRejected(const QString& text) {
    // libpq's words for a server that answered and said no, as opposed to no answer at all.
    static const char* const kRejections[] = {"authentication failed", "no password supplied",
                                              "does not exist",        "permission denied",
                                              "pg_hba.conf",           "password"};
    for (const char* words : kRejections) {
        if (text.contains(QLatin1String(words), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

} // namespace

QString DefaultArchivePath() {
#ifdef _WIN32
    // The user's local application data folder (%LOCALAPPDATA%): the archive stays with the
    // machine the instrument is on rather than roaming with the profile.
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!local.isEmpty()) {
        return local + "/Velk/runs.sqlite";
    }
#endif
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + "/.local/share";
    }
    return base + "/Velk/runs.sqlite";
}

QString NewRunUid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

CArchiveStore::CArchiveStore()
    : m_name(QStringLiteral("velk-archive-%1").arg(g_connectionCount.fetchAndAddRelaxed(1))) {}

CArchiveStore::~CArchiveStore() {
    Close();
}

QSqlDatabase CArchiveStore::Database() const {
    return QSqlDatabase::database(m_name, false);
}

bool CArchiveStore::IsOpen() const {
    return QSqlDatabase::contains(m_name) && Database().isOpen();
}

void CArchiveStore::Close() {
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = Database();
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool CArchiveStore::Fail(ArchiveFailure failure, const QString& error) {
    m_failure = failure;
    m_error = error;
    return false;
}

bool CArchiveStore::FailQuery(const QSqlQuery& query) {
    // A dropped server connection shows first as a failed statement; the caller reopens.
    const QSqlError error = query.lastError();
    m_error = error.text();
    // insufficient_privilege: the login's role may not do this, however often it tries.
    m_refused = error.nativeErrorCode() == QLatin1String("42501");
    if (m_engine == ArchiveEngine::PostgreSQL && !Database().isOpen()) {
        m_failure = ArchiveFailure::Unreachable;
    }
    return false;
}

bool CArchiveStore::Exec(const QString& statement) {
    QSqlQuery q(Database());
    if (!q.exec(statement)) {
        return FailQuery(q);
    }
    return true;
}

bool CArchiveStore::Open(ArchiveEngine engine, const QString& where, ArchiveAccess access) {
    Close();
    m_engine = engine;
    m_access = access;
    m_failure = ArchiveFailure::None;
    m_error.clear();
    // Close only once no handle to the connection is left, or Qt keeps it half alive.
    const bool connected =
        engine == ArchiveEngine::SQLite ? ConnectLocal(where, access) : ConnectServer(where);
    if (!connected || !Migrate()) {
        Close();
        return false;
    }
    // Only once the file is known to be Velk's own archive. WAL: a reader never blocks the
    // writer; FULL: a commit is on the disk before it returns, so a power cut keeps it too.
    if (engine == ArchiveEngine::SQLite && access == ArchiveAccess::Write) {
        for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
            if (!Exec(pragma)) {
                Close();
                return Fail(ArchiveFailure::Other,
                            "The archive " + where + " cannot be used: " + m_error);
            }
        }
    }
    return true;
}

bool CArchiveStore::OpenLocal(const QString& path, ArchiveAccess access) {
    return Open(ArchiveEngine::SQLite, path, access);
}

bool CArchiveStore::OpenServer(const QString& conninfo, ArchiveAccess access) {
    return Open(ArchiveEngine::PostgreSQL, conninfo, access);
}

bool CArchiveStore::ConnectLocal(const QString& requested, ArchiveAccess access) {
    // SQLite resolves links itself, out of reach of the kernel's protected_symlinks: a link
    // another user planted in /tmp would lead root's archive anywhere. Follow them as a save does.
    std::string why;
    const std::string resolved = ResolveLinks(QFile::encodeName(requested).toStdString(), why);
    if (resolved.empty()) {
        return Fail(ArchiveFailure::Other, QString::fromStdString(why));
    }
    const QString path = QFile::decodeName(resolved.c_str());
    m_localPath = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    const bool exists = QFileInfo::exists(path);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
    QString name = path;
    if (access == ArchiveAccess::Read) {
        if (!exists) {
            return Fail(ArchiveFailure::Other, "there is no run archive at " + requested);
        }
        // A read-only copy, or one in a folder that cannot take the WAL index: read as it is.
        if (!MayWrite(path) || !MayWrite(folder)) {
            QUrl url = QUrl::fromLocalFile(m_localPath);
            url.setQuery(MayWrite(folder) ? "mode=ro" : "mode=ro&immutable=1");
            name = url.toString(QUrl::FullyEncoded);
            options += QStringLiteral(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
        }
    } else if (!exists) {
        if (!MakePrivateFolder(folder)) {
            return Fail(ArchiveFailure::Other,
                        "The archive folder " + folder + " cannot be created.");
        }
        // Made here, owner-only, so SQLite's journal files take the same mode; NewOnly follows no
        // link swapped in since the check.
        QFile file(path);
        if (!file.open(QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner) &&
            !QFileInfo::exists(path)) {
            return Fail(ArchiveFailure::Other,
                        "The archive " + requested + " cannot be created: " + file.errorString());
        }
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", m_name);
    db.setDatabaseName(name);
    // A second program writing at the same moment waits rather than failing at once.
    db.setConnectOptions(options);
    if (!db.open()) {
        return Fail(ArchiveFailure::Other,
                    "The archive " + requested + " cannot be opened: " + db.lastError().text());
    }
    if (!Exec("PRAGMA foreign_keys=ON")) {
        return Fail(ArchiveFailure::Other,
                    "The archive " + requested + " cannot be used: " + m_error);
    }
    return true;
}

QString CArchiveStore::RunLockPath(const QString& uid) const {
    return m_localPath + ".locks/" + uid;
}

int CArchiveStore::DuplicateServerSocket() const {
#ifndef _WIN32
    if (m_engine != ArchiveEngine::PostgreSQL || !IsOpen()) {
        return -1;
    }
    const QVariant handle = Database().driver()->handle();
    // Qt names the type by libpq's struct.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 &&
                              qstrcmp(handle.typeName(), "pg_conn*") != 0)) {
        return -1;
    }
    PGconn* const connection = *static_cast<PGconn* const*>(handle.constData());
    // The driver has loaded libpq already, so this finds it in the process.
    const LibPq* pq = LoadLibPq();
    const int socket = connection != nullptr && pq != nullptr ? pq->socket(connection) : -1;
    return socket >= 0 ? ::fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1;
#else
    return -1;
#endif
}

bool CArchiveStore::ConnectServer(const QString& conninfo) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", m_name);
    // libpq takes the last value of a keyword, so the user's own connect_timeout wins.
    db.setConnectOptions("connect_timeout=5 " + conninfo);
    if (!db.open()) {
        const QString text = db.lastError().text();
        if (LooksRejected(text)) {
            return Fail(ArchiveFailure::Rejected,
                        "The archive server refused the connection: " + text.trimmed() +
                            " Check the user and database in the connection string and the "
                            "password in ~/.pgpass or PGPASSWORD.");
        }
        return Fail(ArchiveFailure::Unreachable,
                    "The archive server does not answer: " + text.trimmed());
    }
    return true;
}

std::optional<int> CArchiveStore::SchemaVersion() {
    QSqlDatabase db = Database();
    if (!db.tables().contains("meta")) {
        return 0;
    }
    QSqlQuery q(db);
    if (!q.exec("SELECT value FROM meta WHERE key = 'schema_version'")) {
        FailQuery(q);
        return std::nullopt;
    }
    return q.next() ? q.value(0).toInt() : 0;
}

bool CArchiveStore::Migrate() {
    QSqlDatabase db = Database();
    const Words words = m_engine == ArchiveEngine::SQLite
                            ? Words{"INTEGER PRIMARY KEY", "INTEGER", "REAL", true}
                            : Words{"BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY", "BIGINT",
                                    "DOUBLE PRECISION", false};
    // Two connections migrating at once would each read first and then both want to write,
    // and SQLite refuses one of them at once, without waiting (the window reading the methods
    // while the recorder's thread creates a new archive). Taking the write lock first makes the
    // second wait its busy time-out instead.
    const bool immediate = m_engine == ArchiveEngine::SQLite && m_access != ArchiveAccess::Read;
    if (immediate ? !Exec("BEGIN IMMEDIATE") : !db.transaction()) {
        return Fail(ArchiveFailure::Other, "The archive cannot be written: " +
                                               (immediate ? m_error : db.lastError().text()));
    }
    // Several instruments may open the server's archive at once; one migrates, the others wait.
    if (m_engine == ArchiveEngine::PostgreSQL && !Exec("SELECT pg_advisory_xact_lock(4242001)")) {
        db.rollback();
        return Fail(ArchiveFailure::Other, "The archive server cannot be locked: " + m_error);
    }
    if (m_engine == ArchiveEngine::SQLite && !Exec("SELECT COUNT(*) FROM sqlite_master")) {
        db.rollback();
        return Fail(ArchiveFailure::Other, "The archive cannot be read: " + m_error);
    }
    const std::optional<int> found = SchemaVersion();
    if (!found) {
        db.rollback();
        return Fail(ArchiveFailure::Other, "The archive's version cannot be read: " + m_error);
    }
    if (*found == 0) {
        // No Velk schema: an empty database becomes an archive when written, never when read;
        // another program's database is never touched.
        const bool empty = db.tables().isEmpty();
        if (m_access == ArchiveAccess::Read || !empty) {
            db.rollback();
            return Fail(ArchiveFailure::Other,
                        empty ? QStringLiteral("The database holds no run archive.")
                              : QStringLiteral("The database is not a Velk run archive; it is "
                                               "left as it is."));
        }
    }
    if (*found > kSchemaVersion) {
        db.rollback();
        return Fail(ArchiveFailure::Schema,
                    QStringLiteral("The archive has schema version %1; this program knows up to "
                                   "%2. Use a newer Velk.")
                        .arg(*found)
                        .arg(kSchemaVersion));
    }
    for (int version = *found + 1; version <= kSchemaVersion; ++version) {
        for (const QString& statement : SchemaStep(version, words)) {
            if (statement.isEmpty() && (version == 7 || version == 9)) {
                QSqlQuery uid(db);
                uid.prepare("INSERT INTO meta (key, value) VALUES ('archive_uid', ?)");
                uid.addBindValue(NewRunUid());
                const bool filled =
                    version == 7 ? FingerprintEndedRuns() : uid.exec() || FailQuery(uid);
                if (!filled) {
                    db.rollback();
                    return Fail(ArchiveFailure::Other, "Migration failed: " + m_error);
                }
                continue;
            }
            if (statement.isEmpty()) {
                // Version 2's uid: filled row by row, so both engines make it the same way.
                QSqlQuery ids(db);
                QSqlQuery set(db);
                if (!ids.exec("SELECT id FROM runs WHERE uid IS NULL") ||
                    !set.prepare("UPDATE runs SET uid = ? WHERE id = ?")) {
                    db.rollback();
                    return Fail(ArchiveFailure::Other,
                                "Migration failed: " + ids.lastError().text());
                }
                std::vector<qint64> pending;
                while (ids.next()) {
                    pending.push_back(ids.value(0).toLongLong());
                }
                for (qint64 id : pending) {
                    set.addBindValue(NewRunUid());
                    set.addBindValue(id);
                    if (!set.exec()) {
                        db.rollback();
                        return Fail(ArchiveFailure::Other,
                                    "Migration failed: " + set.lastError().text());
                    }
                }
                continue;
            }
            if (!Exec(statement)) {
                db.rollback();
                return Fail(ArchiveFailure::Other,
                            QStringLiteral("Migration to schema version %1 failed: %2")
                                .arg(version)
                                .arg(m_error));
            }
        }
    }
    if (!db.commit()) {
        return Fail(ArchiveFailure::Other,
                    "The archive cannot be written: " + db.lastError().text());
    }
    return true;
}

std::optional<qint64> CArchiveStore::InsertRun(RunInfo& info) {
    if (info.uid.isEmpty()) {
        info.uid = NewRunUid();
    }
    QSqlQuery q(Database());
    q.prepare(
        "INSERT INTO runs (uid, started_utc, head, tau_range, d_range, t0, t1, t2,"
        " d_threshold, tau_threshold, port, device, program_version, sample, operator,"
        " notes, method_uid, method_version, temp_set_c, temp_tol_k, temp_source,"
        " temp_wait_skipped, temp_min_c, temp_mean_c, temp_max_c, details_utc, origin_kind,"
        " origin_file, origin_sha256, origin_profile) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
        " ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
    q.addBindValue(info.uid);
    q.addBindValue(FormatUtc(info.startedUtc));
    q.addBindValue(HeadName(info.head));
    q.addBindValue(RangeMultiplier(info.tauRange));
    q.addBindValue(RangeMultiplier(info.dRange));
    for (double v : {info.t0, info.t1, info.t2, info.dThreshold, info.tauThreshold}) {
        q.addBindValue(v);
    }
    for (const QString* s : {&info.port, &info.device, &info.programVersion, &info.sample,
                             &info.operatorName, &info.notes}) {
        // Never NULL: the columns are NOT NULL.
        q.addBindValue(s->isNull() ? QString("") : *s);
    }
    q.addBindValue(info.methodUid.isNull() ? QString("") : info.methodUid);
    q.addBindValue(info.methodVersion ? QVariant(*info.methodVersion)
                                      : QVariant(QMetaType(QMetaType::Int)));
    q.addBindValue(NullableDouble(info.tempSetC));
    q.addBindValue(NullableDouble(info.tempTolK));
    q.addBindValue(info.tempSource.isEmpty() ? QStringLiteral("none") : info.tempSource);
    q.addBindValue(info.tempWaitSkipped ? 1 : 0);
    for (double v : {info.tempMinC, info.tempMeanC, info.tempMaxC}) {
        q.addBindValue(NullableDouble(v));
    }
    q.addBindValue(info.detailsUtc ? QVariant(FormatUtc(*info.detailsUtc))
                                   : QVariant(QMetaType::fromType<QString>()));
    for (const QString* s :
         {&info.originKind, &info.originFile, &info.originSha256, &info.originProfile}) {
        q.addBindValue(s->isNull() ? QString("") : *s);
    }
    if (!q.exec() || !q.next()) {
        FailQuery(q);
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

bool CArchiveStore::AppendSamples(qint64 runId, const std::vector<ArchivedSample>& samples) {
    if (samples.empty()) {
        return true;
    }
    QSqlDatabase db = Database();
    if (!BeginOwn()) {
        return false;
    }
    QSqlQuery q(db);
    // ON CONFLICT: a batch the server took before its answer was lost is sent again unharmed.
    if (!q.prepare("INSERT INTO samples (run_id, idx, t_ms, raw_tau, raw_d, d, tau, ratio, flags,"
                   " temp_c) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")) {
        FailQuery(q);
        RollbackOwn();
        return false;
    }
    int next = 0;
    for (const ArchivedSample& s : samples) {
        q.addBindValue(runId);
        q.addBindValue(s.idx);
        q.addBindValue(s.tMs);
        q.addBindValue(static_cast<int>(s.rawTau));
        q.addBindValue(static_cast<int>(s.rawD));
        q.addBindValue(s.d);
        q.addBindValue(s.tau);
        q.addBindValue(s.ratio);
        q.addBindValue(s.flags);
        q.addBindValue(NullableDouble(s.tempC));
        if (!q.exec()) {
            FailQuery(q);
            RollbackOwn();
            return false;
        }
        next = std::max(next, s.idx + 1);
    }
    QSqlQuery count(db);
    count.prepare("UPDATE runs SET sample_count = ? WHERE id = ? AND sample_count < ?");
    count.addBindValue(next);
    count.addBindValue(runId);
    count.addBindValue(next);
    if (!count.exec()) {
        FailQuery(count);
        RollbackOwn();
        return false;
    }
    if (!CommitOwn()) {
        return false;
    }
    return true;
}

bool CArchiveStore::EndRun(qint64 runId, const QDateTime& endedUtc, EndReason reason) {
    QSqlQuery q(Database());
    // The temperature's span and mean come from the samples as stored, on the server as here.
    q.prepare("UPDATE runs SET ended_utc = ?, end_reason = ?,"
              " temp_min_c = (SELECT MIN(temp_c) FROM samples WHERE run_id = ?),"
              " temp_mean_c = (SELECT AVG(temp_c) FROM samples WHERE run_id = ?),"
              " temp_max_c = (SELECT MAX(temp_c) FROM samples WHERE run_id = ?) WHERE id = ?");
    q.addBindValue(FormatUtc(endedUtc));
    q.addBindValue(QString::fromLatin1(EndReasonName(reason)));
    for (int i = 0; i < 4; ++i) {
        q.addBindValue(runId);
    }
    if (!q.exec()) {
        return FailQuery(q);
    }
    // Sealed as it ended, from what the archive holds, so the server's copy gets the same one.
    return StoreFingerprint(runId);
}

bool CArchiveStore::UpdateRunDetails(const QString& uid, const QString& sample,
                                     const QString& operatorName, const QString& notes,
                                     const AuditActor& actor, const QDateTime& editedUtc,
                                     Overwrite overwrite) {
    return WithTransaction([&] {
        QSqlQuery old(Database());
        old.prepare("SELECT sample, operator, notes, id FROM runs WHERE uid = ?");
        old.addBindValue(uid);
        if (!old.exec()) {
            return FailQuery(old);
        }
        if (!old.next()) {
            m_error = QStringLiteral("There is no run %1 in the archive.").arg(uid);
            return false;
        }
        const QString before[] = {old.value(0).toString(), old.value(1).toString(),
                                  old.value(2).toString()};
        const QString after[] = {sample, operatorName, notes};
        const char* const fields[] = {"sample", "operator", "notes"};
        if (std::equal(std::begin(before), std::end(before), std::begin(after))) {
            return true;
        }
        if (!RefuseUnreasonedChange(old.value(3).toLongLong(), actor)) {
            return false;
        }
        QSqlQuery q(Database());
        if (!StampedUpdate(q, "sample = ?, operator = ?, notes = ?", {sample, operatorName, notes},
                           "details_utc", "uid", uid, editedUtc, overwrite)) {
            return false;
        }
        if (q.numRowsAffected() != 1) {
            // The run is there (read above in this transaction): a later correction already
            // there is kept, with nothing to audit. Not a failure.
            return overwrite == Overwrite::Older;
        }
        // A copy's audit rows come with the trail it was copied from.
        for (int i = 0; i < 3 && overwrite == Overwrite::Always; ++i) {
            if (before[i] == after[i]) {
                continue;
            }
            AuditEntry row;
            row.user = actor.user.toStdString();
            row.action = audit::kDetailsEdited;
            row.runUid = uid.toStdString();
            row.field = fields[i];
            row.oldValue = before[i].toStdString();
            row.newValue = after[i].toStdString();
            row.reason = actor.reason.toStdString();
            if (!AppendAudit(row)) {
                return false;
            }
        }
        // In the same transaction as the correction and its audit rows, so that a run is queued
        // for the lab server exactly when its correction is stored.
        return !m_serverCopy || QueueForServer(uid);
    });
}

bool CArchiveStore::StampedUpdate(QSqlQuery& q, const QString& sets, const QVariantList& values,
                                  const char* stampColumn, const char* keyColumn,
                                  const QVariant& key, const QDateTime& stamp,
                                  Overwrite overwrite) {
    const QString column = QLatin1String(stampColumn);
    QString sql = "UPDATE runs SET " + sets + ", " + column + " = ? WHERE " +
                  QLatin1String(keyColumn) + " = ?";
    if (overwrite == Overwrite::Older) {
        sql += " AND (" + column + " IS NULL OR " + column + " < ?)";
    }
    q.prepare(sql);
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    const QString text = FormatUtc(stamp);
    q.addBindValue(text);
    q.addBindValue(key);
    if (overwrite == Overwrite::Older) {
        q.addBindValue(text);
    }
    return q.exec() || FailQuery(q);
}

std::optional<bool> CArchiveStore::FindsRow(const char* statement, const QString& uid,
                                            int version) {
    QSqlQuery q(Database());
    q.prepare(QLatin1String(statement));
    q.addBindValue(uid);
    q.addBindValue(version);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    return q.next();
}

bool CArchiveStore::QueueForServer(const QString& uid) {
    QSqlQuery q(Database());
    q.prepare(
        "INSERT INTO outbox (run_id) SELECT id FROM runs WHERE uid = ? ON CONFLICT DO NOTHING");
    q.addBindValue(uid);
    return q.exec() || FailQuery(q);
}

std::optional<qint64> CArchiveStore::MarkInterrupted() {
    QSqlDatabase db = Database();
    QSqlQuery open(db);
    open.setForwardOnly(true);
    if (!open.exec("SELECT runs.id, runs.started_utc, (SELECT MAX(t_ms) FROM samples"
                   " WHERE samples.run_id = runs.id), runs.uid FROM runs WHERE ended_utc IS NULL"
                   " ORDER BY started_utc, id")) {
        FailQuery(open);
        return std::nullopt;
    }
    struct Open {
        qint64 id;
        QDateTime ended;
        QString uid;
    };
    std::vector<Open> found;
    while (open.next()) {
        const QDateTime started =
            ParseUtc(open.value(1).toString()).value_or(QDateTime::currentDateTimeUtc());
        found.push_back({open.value(0).toLongLong(), started.addMSecs(open.value(2).toLongLong()),
                         open.value(3).toString()});
    }
    std::vector<Open> runs;
    for (const Open& run : found) {
        // A run another program is recording now is not interrupted: its lock is held.
        CRunLock probe;
        if (m_engine == ArchiveEngine::SQLite && !run.uid.isEmpty() &&
            !probe.TryLock(RunLockPath(run.uid))) {
            continue;
        }
        if (!EndRun(run.id, run.ended, EndReason::Interrupted)) {
            return std::nullopt;
        }
        runs.push_back(run);
    }
    if (runs.empty()) {
        return std::nullopt;
    }
    return runs.back().id;
}

bool CArchiveStore::QueryRuns(const RunFilter& filter, const std::optional<RunPageKey>& after,
                              int limit, const std::function<bool(const QSqlQuery&)>& row) {
    QString sql = QStringLiteral("SELECT %1 FROM runs").arg(QLatin1String(kRunColumns));
    QStringList where;
    QVariantList values;
    if (!filter.text.isEmpty()) {
        QString pattern = filter.text.toLower();
        pattern.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_");
        pattern = "%" + pattern + "%";
        QStringList any;
        for (const char* column : {"sample", "operator", "notes", "head", "port", "device"}) {
            any << QStringLiteral("lower(%1) LIKE ? ESCAPE '\\'").arg(QLatin1String(column));
            values << pattern;
        }
        where << "(" + any.join(" OR ") + ")";
    }
    if (filter.fromUtc) {
        where << "started_utc >= ?";
        values << FormatUtc(*filter.fromUtc);
    }
    if (filter.untilUtc) {
        where << "started_utc < ?";
        values << FormatUtc(*filter.untilUtc);
    }
    if (after) {
        // The rows after the key in the list's order: an index walk from there, not an offset.
        where << "(started_utc < ? OR (started_utc = ? AND id < ?))";
        values << after->startedUtc << after->startedUtc << after->id;
    }
    if (!filter.includeRetired) {
        where << "retired_utc IS NULL";
    }
    if (!filter.verdict.isEmpty()) {
        where << "verdict = ?";
        values << (filter.verdict == "none" ? QString("") : filter.verdict);
    }
    if (!where.isEmpty()) {
        sql += " WHERE " + where.join(" AND ");
    }
    sql += " ORDER BY started_utc DESC, id DESC";
    if (limit >= 0) {
        sql += QStringLiteral(" LIMIT %1").arg(limit);
    }
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        return FailQuery(q);
    }
    while (q.next()) {
        if (!row(q)) {
            break;
        }
    }
    if (q.lastError().isValid()) {
        return FailQuery(q);
    }
    return true;
}

std::optional<std::vector<RunSummary>> CArchiveStore::ListRuns(const RunFilter& filter) {
    std::vector<RunSummary> runs;
    if (!ForEachRun(filter, [&](const RunSummary& run) {
            runs.push_back(run);
            return true;
        })) {
        return std::nullopt;
    }
    return runs;
}

bool CArchiveStore::ForEachRun(const RunFilter& filter,
                               const std::function<bool(const RunSummary&)>& take) {
    return QueryRuns(filter, std::nullopt, -1,
                     [&](const QSqlQuery& q) { return take(RunFromRow(q)); });
}

std::optional<RunPage> CArchiveStore::ListRunsPage(const RunFilter& filter,
                                                   const std::optional<RunPageKey>& after,
                                                   int limit) {
    RunPage page;
    const bool ok = QueryRuns(filter, after, std::max(limit, 0), [&](const QSqlQuery& q) {
        page.runs.push_back(RunFromRow(q));
        page.last = RunPageKey{q.value(2).toString(), page.runs.back().id};
        return true;
    });
    if (!ok) {
        return std::nullopt;
    }
    page.complete = static_cast<int>(page.runs.size()) < limit;
    return page;
}

std::optional<RunSummary> CArchiveStore::FindRun(qint64 id) {
    QSqlQuery q(Database());
    q.prepare(QStringLiteral("SELECT %1 FROM runs WHERE id = ?").arg(QLatin1String(kRunColumns)));
    q.addBindValue(id);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    if (!q.next()) {
        m_error = QStringLiteral("There is no run %1 in the archive.").arg(id);
        return std::nullopt;
    }
    return RunFromRow(q);
}

std::optional<qint64> CArchiveStore::FindRunByUid(const QString& uid) {
    QSqlQuery q(Database());
    q.prepare("SELECT id FROM runs WHERE uid = ?");
    q.addBindValue(uid);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    if (!q.next()) {
        m_error.clear();
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

std::optional<std::vector<ArchivedSample>> CArchiveStore::LoadSamples(qint64 runId, int fromIdx) {
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    q.prepare("SELECT idx, t_ms, raw_tau, raw_d, d, tau, ratio, flags, temp_c FROM samples"
              " WHERE run_id = ? AND idx >= ? ORDER BY idx");
    q.addBindValue(runId);
    q.addBindValue(fromIdx);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    std::vector<ArchivedSample> samples;
    while (q.next()) {
        ArchivedSample s;
        s.idx = q.value(0).toInt();
        s.tMs = q.value(1).toInt();
        s.rawTau = static_cast<std::uint16_t>(q.value(2).toInt());
        s.rawD = static_cast<std::uint16_t>(q.value(3).toInt());
        s.d = DoubleAt(q, 4);
        s.tau = DoubleAt(q, 5);
        s.ratio = DoubleAt(q, 6);
        s.flags = q.value(7).toInt();
        s.tempC = DoubleAt(q, 8);
        samples.push_back(s);
    }
    return samples;
}

std::optional<RunData> CArchiveStore::LoadRun(qint64 id) {
    std::optional<RunSummary> summary = FindRun(id);
    if (!summary) {
        return std::nullopt;
    }
    std::optional<std::vector<ArchivedSample>> samples = LoadSamples(id);
    if (!samples) {
        return std::nullopt;
    }
    return RunData{std::move(*summary), std::move(*samples)};
}

std::optional<int> CArchiveStore::NextSampleIndex(qint64 runId) {
    QSqlQuery q(Database());
    q.prepare("SELECT MAX(idx) FROM samples WHERE run_id = ?");
    q.addBindValue(runId);
    if (!q.exec() || !q.next()) {
        FailQuery(q);
        return std::nullopt;
    }
    return q.value(0).isNull() ? 0 : q.value(0).toInt() + 1;
}

bool CArchiveStore::AddToOutbox(qint64 runId) {
    QSqlQuery q(Database());
    q.prepare("INSERT INTO outbox (run_id) VALUES (?) ON CONFLICT DO NOTHING");
    q.addBindValue(runId);
    return q.exec() || FailQuery(q);
}

std::optional<std::vector<qint64>> CArchiveStore::Outbox() {
    QSqlQuery q(Database());
    if (!q.exec("SELECT run_id FROM outbox ORDER BY run_id")) {
        FailQuery(q);
        return std::nullopt;
    }
    std::vector<qint64> ids;
    while (q.next()) {
        ids.push_back(q.value(0).toLongLong());
    }
    return ids;
}

bool CArchiveStore::RemoveFromOutbox(qint64 runId) {
    QSqlQuery q(Database());
    q.prepare("DELETE FROM outbox WHERE run_id = ?");
    q.addBindValue(runId);
    return q.exec() || FailQuery(q);
}

bool CArchiveStore::RemoveFromOutboxIf(qint64 runId,
                                       const std::function<bool(const RunSummary&)>& unchanged) {
    return WithTransaction([&] {
        const std::optional<RunSummary> now = FindRun(runId);
        return !now || !unchanged(*now) || RemoveFromOutbox(runId);
    });
}
