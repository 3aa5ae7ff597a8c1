// SPDX-License-Identifier: GPL-3.0-or-later
// The records half of the archive: audit trail, fingerprints, retiring, signatures, accounts.
#include "ArchiveStore.h"

#include "Fingerprint.h"
#include "Identity.h"
#include "Sha256.h"

#include <QFile>

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

// Any fixed number of our own; the migration's lock is another.
constexpr qint64 kAuditLock = 4242006;

double NumberAt(const QSqlQuery& q, int column) {
    const QVariant v = q.value(column);
    return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
}

std::string Text(const QSqlQuery& q, int column) {
    return q.value(column).toString().toStdString();
}

QString Now() {
    return FormatUtc(QDateTime::currentDateTimeUtc());
}

} // namespace

QString ReadableUtc(const QString& stored) {
    const std::optional<QDateTime> time = ParseUtc(stored);
    return time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC")
                : stored;
}

QString SignatureText(const Signature& s) {
    QString line =
        QStringLiteral("%1 by %2 (%3), %4")
            .arg(s.meaning == SignMeaning::Approved ? QStringLiteral("Approved")
                                                    : QStringLiteral("Reviewed"),
                 s.fullName.isEmpty() ? s.signer : s.fullName, s.signer, ReadableUtc(s.signedUtc));
    if (s.voided) {
        line += QStringLiteral(" \u2014 VOID: the run was changed on %1 (%2)")
                    .arg(ReadableUtc(s.voidedUtc), s.voidReason);
    }
    return line;
}

std::optional<QString> FileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    CSha256 hash;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 16);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        hash.Add(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    }
    return QString::fromStdString(hash.HexDigest());
}

QString OsActor() {
    return QString::fromStdString(OsUserName());
}

bool CArchiveStore::WithTransaction(const std::function<bool()>& body) {
    if (m_inTransaction) {
        return body();
    }
    QSqlDatabase db = Database();
    // SQLite: take the write lock at once, so that reading the chain's end and appending to it
    // cannot be split by another writer.
    const bool begun =
        m_engine == ArchiveEngine::SQLite ? Exec("BEGIN IMMEDIATE") : db.transaction();
    if (!begun) {
        if (m_error.isEmpty()) {
            m_error = db.lastError().text();
        }
        return false;
    }
    if (m_engine == ArchiveEngine::PostgreSQL &&
        !Exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kAuditLock))) {
        db.rollback();
        return false;
    }
    m_inTransaction = true;
    const bool done = body();
    m_inTransaction = false;
    if (!done) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        m_error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

bool CArchiveStore::BeginOwn() {
    if (m_inTransaction) {
        return true;
    }
    QSqlDatabase db = Database();
    if (!db.transaction()) {
        m_error = db.lastError().text();
        return false;
    }
    return true;
}

bool CArchiveStore::CommitOwn() {
    if (m_inTransaction) {
        return true;
    }
    QSqlDatabase db = Database();
    if (!db.commit()) {
        m_error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

void CArchiveStore::RollbackOwn() {
    if (!m_inTransaction) {
        Database().rollback();
    }
}

bool CArchiveStore::AppendAudit(AuditEntry& entry) {
    QSqlQuery last(Database());
    if (!last.exec("SELECT seq, hash FROM audit ORDER BY seq DESC LIMIT 1")) {
        return FailQuery(last);
    }
    entry.seq = last.next() ? last.value(0).toLongLong() + 1 : 1;
    entry.prevHash = entry.seq > 1 ? Text(last, 1) : std::string();
    if (entry.timeUtc.empty()) {
        entry.timeUtc = Now().toStdString();
    }
    entry.hash = AuditRowHash(entry);
    QSqlQuery q(Database());
    q.prepare("INSERT INTO audit (seq, time_utc, user_name, action, run_uid, field, old_value,"
              " new_value, reason, prev_hash, hash, origin_archive, origin_hash, origin_seq)"
              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.addBindValue(static_cast<qint64>(entry.seq));
    for (const std::string* s :
         {&entry.timeUtc, &entry.user, &entry.action, &entry.runUid, &entry.field, &entry.oldValue,
          &entry.newValue, &entry.reason, &entry.prevHash, &entry.hash, &entry.originArchive,
          &entry.originHash}) {
        q.addBindValue(QString::fromStdString(*s));
    }
    q.addBindValue(entry.originArchive.empty() ? QVariant(QMetaType::fromType<qint64>())
                                               : QVariant(static_cast<qint64>(entry.originSeq)));
    return q.exec() || FailQuery(q);
}

std::optional<std::vector<AuditEntry>>
CArchiveStore::LoadAudit(const std::optional<QString>& runUid, std::int64_t afterSeq) {
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT seq, time_utc, user_name, action, run_uid, field, old_value,"
                             " new_value, reason, prev_hash, hash, origin_archive, origin_seq,"
                             " origin_hash FROM audit WHERE seq > ? %1 ORDER BY seq")
                  .arg(runUid ? "AND run_uid = ?" : ""));
    q.addBindValue(static_cast<qint64>(afterSeq));
    if (runUid) {
        q.addBindValue(*runUid);
    }
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    std::vector<AuditEntry> rows;
    while (q.next()) {
        AuditEntry& e = rows.emplace_back();
        e.seq = q.value(0).toLongLong();
        std::string* const texts[] = {&e.timeUtc,  &e.user,     &e.action,       &e.runUid,
                                      &e.field,    &e.oldValue, &e.newValue,     &e.reason,
                                      &e.prevHash, &e.hash,     &e.originArchive};
        for (int i = 0; i < 11; ++i) {
            *texts[i] = Text(q, i + 1);
        }
        e.originSeq = q.value(12).toLongLong();
        e.originHash = Text(q, 13);
    }
    return rows;
}

std::optional<QString> CArchiveStore::ComputeFingerprint(qint64 runId) {
    QSqlQuery r(Database());
    r.prepare("SELECT uid, started_utc, ended_utc, end_reason, head, tau_range, d_range, t0, t1,"
              " t2, d_threshold, tau_threshold, port, device, program_version, temp_set_c,"
              " temp_tol_k, method_uid, method_version FROM runs WHERE id = ?");
    r.addBindValue(runId);
    if (!r.exec()) {
        FailQuery(r);
        return std::nullopt;
    }
    if (!r.next()) {
        m_error = QStringLiteral("There is no run %1 in the archive.").arg(runId);
        return std::nullopt;
    }
    FingerprintSettings s;
    s.uid = Text(r, 0);
    s.startedUtc = Text(r, 1);
    s.endedUtc = Text(r, 2);
    s.endReason = Text(r, 3);
    s.head = Text(r, 4);
    s.tauRange = r.value(5).toInt();
    s.dRange = r.value(6).toInt();
    s.t0 = NumberAt(r, 7);
    s.t1 = NumberAt(r, 8);
    s.t2 = NumberAt(r, 9);
    s.dThreshold = NumberAt(r, 10);
    s.tauThreshold = NumberAt(r, 11);
    s.port = Text(r, 12);
    s.device = Text(r, 13);
    s.programVersion = Text(r, 14);
    s.tempSetC = NumberAt(r, 15);
    s.tempTolK = NumberAt(r, 16);
    s.methodUid = Text(r, 17);
    if (!r.value(18).isNull()) {
        s.methodVersion = r.value(18).toInt();
    }
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    q.prepare("SELECT idx, t_ms, raw_tau, raw_d, flags FROM samples WHERE run_id = ? ORDER BY idx");
    q.addBindValue(runId);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    std::vector<FingerprintReading> readings;
    while (q.next()) {
        readings.push_back({q.value(0).toInt(), q.value(1).toInt(),
                            static_cast<std::uint16_t>(q.value(2).toInt()),
                            static_cast<std::uint16_t>(q.value(3).toInt()), q.value(4).toInt()});
    }
    return QString::fromStdString(RunFingerprint(s, readings));
}

bool CArchiveStore::StoreFingerprint(qint64 runId) {
    const std::optional<QString> fingerprint = ComputeFingerprint(runId);
    if (!fingerprint) {
        return false;
    }
    QSqlQuery q(Database());
    q.prepare("UPDATE runs SET fingerprint = ? WHERE id = ?");
    q.addBindValue(*fingerprint);
    q.addBindValue(runId);
    return q.exec() || FailQuery(q);
}

bool CArchiveStore::FingerprintEndedRuns() {
    QSqlQuery q(Database());
    if (!q.exec("SELECT id FROM runs WHERE ended_utc IS NOT NULL ORDER BY id")) {
        return FailQuery(q);
    }
    std::vector<qint64> ids;
    while (q.next()) {
        ids.push_back(q.value(0).toLongLong());
    }
    for (qint64 id : ids) {
        if (!StoreFingerprint(id)) {
            return false;
        }
    }
    return true;
}

std::optional<ArchiveVerification> CArchiveStore::Verify(std::optional<qint64> runId) {
    ArchiveVerification result;
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, uid, fingerprint, ended_utc FROM runs %1 ORDER BY id")
                  .arg(runId ? "WHERE id = ?" : ""));
    if (runId) {
        q.addBindValue(*runId);
    }
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    struct Stored {
        qint64 id;
        QString uid;
        QString fingerprint;
        bool ended;
    };
    std::vector<Stored> runs;
    while (q.next()) {
        runs.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                        !q.value(3).isNull()});
    }
    if (runId && runs.empty()) {
        m_error = QStringLiteral("There is no run %1 in the archive.").arg(*runId);
        return std::nullopt;
    }
    for (const Stored& run : runs) {
        // A run still being taken has no fingerprint yet.
        if (!run.ended) {
            continue;
        }
        ++result.runsChecked;
        if (run.fingerprint.isEmpty()) {
            result.runs.push_back({run.id, run.uid, QStringLiteral("has no fingerprint")});
            continue;
        }
        const std::optional<QString> now = ComputeFingerprint(run.id);
        if (!now) {
            return std::nullopt;
        }
        if (*now != run.fingerprint) {
            result.runs.push_back(
                {run.id, run.uid,
                 QStringLiteral("its readings or settings no longer match its fingerprint")});
        }
    }
    const std::optional<std::vector<AuditEntry>> rows = LoadAudit();
    if (!rows) {
        return std::nullopt;
    }
    result.auditRowsChecked = static_cast<int>(rows->size());
    result.auditRows = BrokenAuditRows(*rows);
    // A signature row stands only with the audit row written with it.
    QSqlQuery s(Database());
    s.setForwardOnly(true);
    if (!s.exec("SELECT s.run_uid, s.signer, s.meaning, s.fingerprint, s.audit_seq, a.seq, r.id"
                " FROM signatures s LEFT JOIN audit a ON a.seq = s.audit_seq"
                " AND a.action = 'signed' AND a.run_uid = s.run_uid AND a.user_name = s.signer"
                " AND a.field = s.meaning AND a.new_value = s.fingerprint"
                " LEFT JOIN runs r ON r.uid = s.run_uid ORDER BY s.audit_seq")) {
        FailQuery(s);
        return std::nullopt;
    }
    while (s.next()) {
        const qint64 id = s.value(6).toLongLong();
        if (s.value(5).isNull() && (!runId || id == *runId)) {
            result.runs.push_back({id, s.value(0).toString(),
                                   QStringLiteral("its signature by %1 has no matching audit row")
                                       .arg(s.value(1).toString())});
        }
    }
    return result;
}

std::optional<RunRecords> CArchiveStore::LoadRunRecords(qint64 runId) {
    const std::optional<RunSummary> run = FindRun(runId);
    if (!run) {
        return std::nullopt;
    }
    RunRecords records;
    records.uid = run->info.uid;
    records.fingerprint = run->fingerprint;
    if (run->retiredUtc) {
        records.retiredUtc = FormatUtc(*run->retiredUtc);
    }
    QSqlQuery q(Database());
    q.prepare("SELECT signer, full_name, signed_utc, meaning, fingerprint, audit_seq"
              " FROM signatures WHERE run_uid = ? ORDER BY audit_seq");
    q.addBindValue(records.uid);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    while (q.next()) {
        Signature s;
        s.runUid = records.uid;
        s.signer = q.value(0).toString();
        s.fullName = q.value(1).toString();
        s.signedUtc = q.value(2).toString();
        s.meaning =
            ParseMeaning(q.value(3).toString().toStdString()).value_or(SignMeaning::Reviewed);
        s.fingerprint = q.value(4).toString();
        s.auditSeq = q.value(5).toLongLong();
        records.signatures.push_back(s);
    }
    if (records.signatures.empty()) {
        return records;
    }
    const std::optional<std::vector<AuditEntry>> trail = LoadAudit(records.uid);
    if (!trail) {
        return std::nullopt;
    }
    for (Signature& s : records.signatures) {
        for (const AuditEntry& row : *trail) {
            if (row.seq > s.auditSeq && AuditActionChangesRun(row.action)) {
                s.voided = true;
                s.voidedUtc = QString::fromStdString(row.timeUtc);
                s.voidReason = QString::fromStdString(row.reason);
                break;
            }
        }
    }
    return records;
}

bool CArchiveStore::RefuseUnreasonedChange(qint64 runId, const AuditActor& actor) {
    if (!actor.reason.trimmed().isEmpty()) {
        return true;
    }
    const std::optional<RunRecords> records = LoadRunRecords(runId);
    if (!records) {
        return false;
    }
    for (const Signature& s : records->signatures) {
        if (!s.voided) {
            m_error = QStringLiteral("The run is signed. A change needs a reason, and it voids "
                                     "the run's signatures.");
            return false;
        }
    }
    return true;
}

bool CArchiveStore::RetireRun(qint64 id, const AuditActor& actor) {
    if (actor.reason.trimmed().isEmpty()) {
        m_error = QStringLiteral("Retiring a run needs a reason.");
        return false;
    }
    return WithTransaction([&] {
        const std::optional<RunSummary> run = FindRun(id);
        if (!run) {
            return false;
        }
        if (run->retiredUtc) {
            m_error = QStringLiteral("Run %1 is retired already.").arg(id);
            return false;
        }
        AuditEntry row;
        row.user = actor.user.toStdString();
        row.action = audit::kRetired;
        row.runUid = run->info.uid.toStdString();
        row.field = "retired_utc";
        row.reason = actor.reason.toStdString();
        if (!AppendAudit(row)) {
            return false;
        }
        QSqlQuery q(Database());
        q.prepare("UPDATE runs SET retired_utc = ? WHERE id = ?");
        q.addBindValue(QString::fromStdString(row.timeUtc));
        q.addBindValue(id);
        return q.exec() || FailQuery(q);
    });
}

bool CArchiveStore::AddSignature(qint64 runId, const Account& signer, SignMeaning meaning) {
    return WithTransaction([&] {
        const std::optional<RunSummary> run = FindRun(runId);
        if (!run) {
            return false;
        }
        if (run->fingerprint.isEmpty()) {
            m_error =
                QStringLiteral("Run %1 has not ended; only an ended run can be signed.").arg(runId);
            return false;
        }
        if (run->retiredUtc) {
            m_error = QStringLiteral("Run %1 is retired; it cannot be signed.").arg(runId);
            return false;
        }
        const std::optional<QString> now = ComputeFingerprint(runId);
        if (!now) {
            return false;
        }
        if (*now != run->fingerprint) {
            m_error = QStringLiteral("Run %1's readings or settings no longer match its "
                                     "fingerprint; it cannot be signed (see velk-runs verify).")
                          .arg(runId);
            return false;
        }
        AuditEntry row;
        row.user = signer.name.toStdString();
        row.action = audit::kSigned;
        row.runUid = run->info.uid.toStdString();
        row.field = MeaningName(meaning);
        row.newValue = now->toStdString();
        if (!AppendAudit(row)) {
            return false;
        }
        QSqlQuery q(Database());
        q.prepare("INSERT INTO signatures (run_uid, signer, full_name, signed_utc, meaning,"
                  " fingerprint, audit_seq) VALUES (?, ?, ?, ?, ?, ?, ?)");
        q.addBindValue(run->info.uid);
        q.addBindValue(signer.name);
        q.addBindValue(signer.fullName);
        q.addBindValue(QString::fromStdString(row.timeUtc));
        q.addBindValue(QString::fromLatin1(MeaningName(meaning)));
        q.addBindValue(*now);
        q.addBindValue(static_cast<qint64>(row.seq));
        return q.exec() || FailQuery(q);
    });
}

bool CArchiveStore::LogIssued(qint64 runId, const char* action, const QString& file,
                              const QString& sha256, const QString& user) {
    return WithTransaction([&] {
        const std::optional<RunSummary> run = FindRun(runId);
        if (!run) {
            return false;
        }
        AuditEntry row;
        row.user = user.toStdString();
        row.action = action;
        row.runUid = run->info.uid.toStdString();
        row.field = file.toStdString();
        row.newValue = sha256.toStdString();
        return AppendAudit(row);
    });
}

std::optional<QString> CArchiveStore::ArchiveUid() {
    QSqlQuery q(Database());
    if (!q.exec("SELECT value FROM meta WHERE key = 'archive_uid'")) {
        FailQuery(q);
        return std::nullopt;
    }
    if (!q.next()) {
        m_error = QStringLiteral("The archive has no uid.");
        return std::nullopt;
    }
    return q.value(0).toString();
}

std::optional<std::int64_t> CArchiveStore::CopiedAuditSeq(const QString& archiveUid) {
    QSqlQuery q(Database());
    q.prepare("SELECT MAX(origin_seq) FROM audit WHERE origin_archive = ?");
    q.addBindValue(archiveUid);
    if (!q.exec() || !q.next()) {
        FailQuery(q);
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

std::optional<Signature> CArchiveStore::SignatureOfAuditRow(std::int64_t seq) {
    m_error.clear();
    QSqlQuery q(Database());
    q.prepare("SELECT run_uid, signer, full_name, signed_utc, meaning, fingerprint"
              " FROM signatures WHERE audit_seq = ?");
    q.addBindValue(static_cast<qint64>(seq));
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    if (!q.next()) {
        return std::nullopt;
    }
    Signature s;
    s.runUid = q.value(0).toString();
    s.signer = q.value(1).toString();
    s.fullName = q.value(2).toString();
    s.signedUtc = q.value(3).toString();
    s.meaning = ParseMeaning(q.value(4).toString().toStdString()).value_or(SignMeaning::Reviewed);
    s.fingerprint = q.value(5).toString();
    s.auditSeq = seq;
    return s;
}

bool CArchiveStore::CopyAuditRow(const AuditEntry& row, const QString& archiveUid,
                                 const std::optional<Signature>& signature) {
    return WithTransaction([&] {
        // Under the chain's lock: a second sender finds the row the first one stored.
        QSqlQuery there(Database());
        there.prepare("SELECT 1 FROM audit WHERE origin_archive = ? AND origin_seq = ?");
        there.addBindValue(archiveUid);
        there.addBindValue(static_cast<qint64>(row.seq));
        if (!there.exec()) {
            return FailQuery(there);
        }
        if (there.next()) {
            return true;
        }
        AuditEntry copy = row;
        copy.originArchive = archiveUid.toStdString();
        copy.originSeq = row.seq;
        copy.originHash = row.hash;
        if (!AppendAudit(copy)) {
            return false;
        }
        const QString runUid = QString::fromStdString(row.runUid);
        if (row.action == audit::kSigned && signature) {
            // It names this trail's row, which verify checks it against.
            QSqlQuery q(Database());
            q.prepare("INSERT INTO signatures (run_uid, signer, full_name, signed_utc, meaning,"
                      " fingerprint, audit_seq) VALUES (?, ?, ?, ?, ?, ?, ?)");
            q.addBindValue(signature->runUid);
            q.addBindValue(signature->signer);
            q.addBindValue(signature->fullName);
            q.addBindValue(signature->signedUtc);
            q.addBindValue(QString::fromLatin1(MeaningName(signature->meaning)));
            q.addBindValue(signature->fingerprint);
            q.addBindValue(static_cast<qint64>(copy.seq));
            return q.exec() || FailQuery(q);
        }
        if (row.action == audit::kRetired) {
            // Retired here already (earlier, or by someone else): that stays.
            QSqlQuery q(Database());
            q.prepare("UPDATE runs SET retired_utc = ? WHERE uid = ? AND retired_utc IS NULL");
            q.addBindValue(QString::fromStdString(row.timeUtc));
            q.addBindValue(runUid);
            return q.exec() || FailQuery(q);
        }
        return true;
    });
}

std::optional<bool> CArchiveStore::HasAccounts() {
    QSqlQuery q(Database());
    if (!q.exec("SELECT COUNT(*) FROM users") || !q.next()) {
        FailQuery(q);
        return std::nullopt;
    }
    return q.value(0).toLongLong() > 0;
}

namespace {

Account AccountFromRow(const QSqlQuery& q) {
    Account a;
    a.name = q.value(0).toString();
    a.fullName = q.value(1).toString();
    a.role = ParseRole(q.value(2).toString().toStdString()).value_or(Role::Operator);
    a.passwordHash = q.value(3).toString().toStdString();
    a.disabled = q.value(4).toInt() != 0;
    a.failures = q.value(5).toInt();
    a.passwordUtc = q.value(6).toString();
    return a;
}

constexpr const char* kAccountColumns =
    "name, full_name, role, password_hash, disabled, failures, password_utc";

AuditEntry AccountRow(const QString& byUser, const char* action, const QString& name,
                      const QString& oldValue, const QString& newValue) {
    AuditEntry row;
    row.user = byUser.toStdString();
    row.action = action;
    row.field = name.toStdString();
    row.oldValue = oldValue.toStdString();
    row.newValue = newValue.toStdString();
    return row;
}

} // namespace

bool CArchiveStore::AddAccount(const Account& account, const QString& byUser) {
    return WithTransaction([&] {
        QSqlQuery q(Database());
        q.prepare("INSERT INTO users (name, full_name, role, password_hash, created_utc,"
                  " password_utc) VALUES (?, ?, ?, ?, ?, ?)");
        q.addBindValue(account.name);
        q.addBindValue(account.fullName);
        q.addBindValue(QString::fromLatin1(RoleName(account.role)));
        q.addBindValue(QString::fromStdString(account.passwordHash));
        const QString now = Now();
        q.addBindValue(now);
        q.addBindValue(now);
        if (!q.exec()) {
            FailQuery(q);
            if (FindAccount(account.name)) {
                m_error = QStringLiteral("There is a user %1 already.").arg(account.name);
            }
            return false;
        }
        AuditEntry row = AccountRow(byUser, audit::kUserAdded, account.name, {},
                                    QString::fromLatin1(RoleName(account.role)));
        return AppendAudit(row);
    });
}

bool CArchiveStore::NoSuchAccount(const QString& name) {
    if (m_error.isEmpty()) {
        m_error = QStringLiteral("There is no user %1.").arg(name);
    }
    return false;
}

std::optional<Account> CArchiveStore::FindAccount(const QString& name) {
    QSqlQuery q(Database());
    q.prepare(QStringLiteral("SELECT %1 FROM users WHERE name = ?").arg(kAccountColumns));
    q.addBindValue(name);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    if (!q.next()) {
        m_error.clear();
        return std::nullopt;
    }
    return AccountFromRow(q);
}

std::optional<std::vector<Account>> CArchiveStore::ListAccounts() {
    QSqlQuery q(Database());
    if (!q.exec(QStringLiteral("SELECT %1 FROM users ORDER BY name").arg(kAccountColumns))) {
        FailQuery(q);
        return std::nullopt;
    }
    std::vector<Account> accounts;
    while (q.next()) {
        accounts.push_back(AccountFromRow(q));
    }
    return accounts;
}

bool CArchiveStore::SetAccountDisabled(const QString& name, bool disabled, const QString& byUser) {
    return WithTransaction([&] {
        const std::optional<Account> account = FindAccount(name);
        if (!account) {
            return NoSuchAccount(name);
        }
        QSqlQuery q(Database());
        // Enabling an account also lifts a lock-out.
        q.prepare("UPDATE users SET disabled = ?, failures = 0 WHERE name = ?");
        q.addBindValue(disabled ? 1 : 0);
        q.addBindValue(name);
        if (!q.exec()) {
            return FailQuery(q);
        }
        AuditEntry row = AccountRow(byUser, audit::kUserChanged, name,
                                    account->disabled ? "disabled" : "enabled",
                                    disabled ? "disabled" : "enabled");
        return AppendAudit(row);
    });
}

bool CArchiveStore::SetAccountPassword(const QString& name, const std::string& hash,
                                       const QString& byUser, const QString& why,
                                       const QDateTime& nowUtc) {
    return WithTransaction([&] {
        if (!FindAccount(name)) {
            return NoSuchAccount(name);
        }
        QSqlQuery q(Database());
        q.prepare(
            "UPDATE users SET password_hash = ?, failures = 0, password_utc = ? WHERE name = ?");
        q.addBindValue(QString::fromStdString(hash));
        q.addBindValue(FormatUtc(nowUtc));
        q.addBindValue(name);
        if (!q.exec()) {
            return FailQuery(q);
        }
        // The hash itself stays out of the trail.
        AuditEntry row = AccountRow(byUser, audit::kUserChanged, name, {}, "password set");
        row.reason = why.toStdString();
        if (!nowUtc.isNull()) {
            row.timeUtc = FormatUtc(nowUtc).toStdString();
        }
        return AppendAudit(row);
    });
}

bool PasswordExpired(const AccountPolicy& policy, const Account& account, const QDateTime& nowUtc) {
    if (policy.maxPasswordDays <= 0) {
        return false;
    }
    const std::optional<QDateTime> set = ParseUtc(account.passwordUtc);
    return !set || set->addDays(policy.maxPasswordDays) <= nowUtc;
}

const char* ExpiredPasswordReused() {
    return "The new password must differ from the one that expired.";
}

SignInResult CArchiveStore::SignIn(const QString& name, const std::string& password,
                                   Account& account, const QDateTime& nowUtc) {
    const AccountPolicy policy = LoadPolicy();
    SignInResult result = SignInResult::Failed;
    const bool written = WithTransaction([&] {
        const std::optional<Account> found = FindAccount(name);
        if (!found && !m_error.isEmpty()) {
            return false;
        }
        int failures = found ? found->failures : 0;
        if (!found) {
            result = SignInResult::UnknownUser;
        } else if (found->disabled) {
            result = SignInResult::Disabled;
        } else if (failures >= policy.maxFailures) {
            result = SignInResult::Locked;
        } else if (!PasswordMatches(found->passwordHash, password)) {
            ++failures;
            result =
                failures >= policy.maxFailures ? SignInResult::Locked : SignInResult::WrongPassword;
        } else {
            result =
                PasswordExpired(policy, *found, nowUtc) ? SignInResult::Expired : SignInResult::Ok;
            account = *found;
            failures = 0;
        }
        if (found && failures != found->failures) {
            QSqlQuery q(Database());
            q.prepare("UPDATE users SET failures = ? WHERE name = ?");
            q.addBindValue(failures);
            q.addBindValue(name);
            if (!q.exec()) {
                return FailQuery(q);
            }
        }
        if (result == SignInResult::Ok) {
            return true;
        }
        AuditEntry row =
            AccountRow(name, audit::kSignInFailed, name, {}, SignInMessage(result, name));
        return AppendAudit(row);
    });
    return written ? result : SignInResult::Failed;
}

AccountPolicy CArchiveStore::LoadPolicy() {
    AccountPolicy policy;
    QSqlQuery q(Database());
    if (!q.exec("SELECT key, value FROM meta WHERE key LIKE 'policy_%'")) {
        return policy;
    }
    while (q.next()) {
        const QString key = q.value(0).toString();
        const int value = q.value(1).toInt();
        if (key == "policy_min_length") {
            policy.minLength = value;
        } else if (key == "policy_letters_and_digits") {
            policy.lettersAndDigits = value != 0;
        } else if (key == "policy_max_failures") {
            policy.maxFailures = value;
        } else if (key == "policy_idle_lock_minutes") {
            policy.idleLockMinutes = value;
        } else if (key == "policy_max_password_days") {
            policy.maxPasswordDays = value;
        }
    }
    return policy;
}

bool CArchiveStore::StorePolicy(const AccountPolicy& policy, const QString& byUser) {
    return WithTransaction([&] {
        const std::pair<const char*, int> values[] = {
            {"policy_min_length", policy.minLength},
            {"policy_letters_and_digits", policy.lettersAndDigits ? 1 : 0},
            {"policy_max_failures", policy.maxFailures},
            {"policy_idle_lock_minutes", policy.idleLockMinutes},
            {"policy_max_password_days", policy.maxPasswordDays},
        };
        const AccountPolicy before = LoadPolicy();
        for (const auto& [key, value] : values) {
            QSqlQuery q(Database());
            q.prepare("INSERT INTO meta (key, value) VALUES (?, ?)"
                      " ON CONFLICT (key) DO UPDATE SET value = excluded.value");
            q.addBindValue(QString::fromLatin1(key));
            q.addBindValue(QString::number(value));
            if (!q.exec()) {
                return FailQuery(q);
            }
        }
        const auto text = [](const AccountPolicy& p) {
            return QStringLiteral("min_length=%1 letters_and_digits=%2 max_failures=%3 "
                                  "idle_lock_minutes=%4 max_password_days=%5")
                .arg(p.minLength)
                .arg(p.lettersAndDigits ? 1 : 0)
                .arg(p.maxFailures)
                .arg(p.idleLockMinutes)
                .arg(p.maxPasswordDays);
        };
        AuditEntry row =
            AccountRow(byUser, audit::kPolicyChanged, "policy", text(before), text(policy));
        return AppendAudit(row);
    });
}

QString SignInMessage(SignInResult result, const QString& name) {
    switch (result) {
    case SignInResult::Ok:
        return {};
    case SignInResult::UnknownUser:
    case SignInResult::WrongPassword:
        // The same words for both: a guesser learns nothing of which names exist.
        return QStringLiteral("The user name or the password is wrong.");
    case SignInResult::Disabled:
        return QStringLiteral("The account %1 is disabled.").arg(name);
    case SignInResult::Locked:
        return QStringLiteral("The account %1 is locked after too many failed sign-ins; an "
                              "admin unlocks it (velk-users enable).")
            .arg(name);
    case SignInResult::Expired:
        return QStringLiteral("The password of %1 is older than an admin allows; set a new one "
                              "(in the sign-in window, or velk-users passwd).")
            .arg(name);
    case SignInResult::Failed:
        return QStringLiteral("The sign-in could not be checked.");
    }
    return {};
}

bool SignRunAs(CArchiveStore& store, qint64 runId, const QString& name, const std::string& password,
               SignMeaning meaning, QString& error) {
    Account account;
    const SignInResult result = store.SignIn(name, password, account);
    if (result != SignInResult::Ok) {
        error = result == SignInResult::Failed ? store.LastError() : SignInMessage(result, name);
        return false;
    }
    if (!RoleAllows(account.role, SignPermission(meaning))) {
        error = QStringLiteral("%1 is a %2 and may not sign \"%3\"; that takes %4.")
                    .arg(name, QString::fromLatin1(RoleName(account.role)),
                         QString::fromLatin1(MeaningName(meaning)),
                         meaning == SignMeaning::Approved ? QStringLiteral("an admin")
                                                          : QStringLiteral("a reviewer or admin"));
        return false;
    }
    if (!store.AddSignature(runId, account, meaning)) {
        error = store.LastError();
        return false;
    }
    return true;
}
