// SPDX-License-Identifier: GPL-3.0-or-later
// The archive's QC methods and run results.

#include "ArchiveStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QVariant OptionalReal(std::optional<double> value) {
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

std::optional<double> RealOf(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

// What the trail keeps of a run's evaluation: "method UID version N: pass" and one
// "; name = value unit [low, high] PASS" per result.
QString AnalysisText(const QString& methodUid, const QVariant& version, const QString& verdict,
                     const std::vector<ResultValue>& results) {
    const auto number = [](std::optional<double> v) {
        return v ? QString::number(*v, 'g', 17) : QStringLiteral("-");
    };
    QString text =
        QStringLiteral("method %1 version %2: %3")
            .arg(methodUid, version.isNull() ? QStringLiteral("-") : version.toString(), verdict);
    for (const ResultValue& r : results) {
        text += QStringLiteral("; %1 = %2").arg(QString::fromStdString(r.name), number(r.value));
        if (!r.unit.empty()) {
            text += ' ' + QString::fromStdString(r.unit);
        }
        if (r.low || r.high) {
            text += QStringLiteral(" [%1, %2]").arg(number(r.low), number(r.high));
        }
        if (r.pass) {
            text += *r.pass ? QStringLiteral(" PASS") : QStringLiteral(" FAIL");
        }
        if (!r.reason.empty()) {
            text += QStringLiteral(" (%1)").arg(QString::fromStdString(r.reason));
        }
    }
    return text;
}

} // namespace

std::optional<bool> CArchiveStore::MethodVersionUsed(const QString& uid, int version) {
    return FindsRow("SELECT 1 FROM runs WHERE method_uid = ? AND method_version = ? LIMIT 1", uid,
                    version);
}

bool CArchiveStore::StoreMethod(Method& method, const QString& user, Overwrite overwrite) {
    return WithTransaction([&] {
        QSqlDatabase db = Database();
        const QString name = QString::fromStdString(method.name);
        if (method.uid.empty()) {
            QSqlQuery q(db);
            q.prepare("SELECT uid FROM methods WHERE name = ? ORDER BY version DESC LIMIT 1");
            q.addBindValue(name);
            if (!q.exec()) {
                return FailQuery(q);
            }
            method.uid = (q.next() ? q.value(0).toString() : NewRunUid()).toStdString();
        }
        const QString uid = QString::fromStdString(method.uid);
        const QString definition = QString::fromStdString(MethodToJson(method));
        QSqlQuery found(db);
        found.prepare("SELECT definition FROM methods WHERE uid = ? AND version = ?");
        found.addBindValue(uid);
        found.addBindValue(method.version);
        if (!found.exec()) {
            return FailQuery(found);
        }
        QString replaced;
        if (found.next()) {
            replaced = found.value(0).toString();
            // A copy from elsewhere never replaces a version stored here.
            if (replaced == definition || overwrite == Overwrite::Older) {
                return true;
            }
            const std::optional<bool> used = MethodVersionUsed(uid, method.version);
            if (!used) {
                return false;
            }
            if (*used) {
                m_error =
                    QStringLiteral("Version %1 of the method \"%2\" has been used by a run and "
                                   "cannot change; save the change as version %3.")
                        .arg(method.version)
                        .arg(name)
                        .arg(method.version + 1);
                return false;
            }
        }
        QSqlQuery store(db);
        store.prepare(replaced.isEmpty()
                          ? "INSERT INTO methods (name, definition, saved_utc, uid, version)"
                            " VALUES (?, ?, ?, ?, ?)"
                          : "UPDATE methods SET name = ?, definition = ?, saved_utc = ?"
                            " WHERE uid = ? AND version = ?");
        store.addBindValue(name);
        store.addBindValue(definition);
        store.addBindValue(FormatUtc(QDateTime::currentDateTimeUtc()));
        store.addBindValue(uid);
        store.addBindValue(method.version);
        if (!store.exec()) {
            return FailQuery(store);
        }
        if (overwrite == Overwrite::Older) {
            return true; // its audit row comes with the trail it was copied from
        }
        // The whole definition, since an unused version may still be replaced: the trail keeps
        // what each run's method said at any time.
        AuditEntry row;
        row.user = user.toStdString();
        row.action = audit::kMethodSaved;
        row.field =
            QStringLiteral("%1 (%2) version %3").arg(name, uid).arg(method.version).toStdString();
        row.oldValue = replaced.toStdString();
        row.newValue = definition.toStdString();
        return AppendAudit(row);
    });
}

std::optional<Method> CArchiveStore::FindMethod(const QString& nameOrUid,
                                                std::optional<int> version) {
    m_error.clear();
    QSqlQuery q(Database());
    q.prepare(QStringLiteral("SELECT definition FROM methods WHERE (name = ? OR uid = ?)%1"
                             " ORDER BY version DESC LIMIT 1")
                  .arg(version ? " AND version = ?" : ""));
    q.addBindValue(nameOrUid);
    q.addBindValue(nameOrUid);
    if (version) {
        q.addBindValue(*version);
    }
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    if (!q.next()) {
        return std::nullopt;
    }
    MethodError error;
    std::optional<Method> method = MethodFromJson(q.value(0).toString().toStdString(), error);
    if (!method) {
        m_error = "The archive's method \"" + nameOrUid +
                  "\" cannot be read: " + QString::fromStdString(error.Text());
    }
    return method;
}

std::optional<std::vector<Method>> CArchiveStore::ListMethods() {
    QSqlQuery q(Database());
    if (!q.exec("SELECT definition FROM methods m WHERE version = (SELECT MAX(version) FROM"
                " methods n WHERE n.uid = m.uid) ORDER BY name")) {
        FailQuery(q);
        return std::nullopt;
    }
    std::vector<Method> methods;
    while (q.next()) {
        MethodError error;
        if (std::optional<Method> m = MethodFromJson(q.value(0).toString().toStdString(), error)) {
            methods.push_back(std::move(*m));
        }
    }
    return methods;
}

std::optional<bool> CArchiveStore::HasMethodVersion(const QString& uid, int version) {
    return FindsRow("SELECT 1 FROM methods WHERE uid = ? AND version = ?", uid, version);
}

bool CArchiveStore::StoreResults(qint64 runId, const Method& method, const MethodResults& results,
                                 const QDateTime& evaluatedUtc, Overwrite overwrite,
                                 const QString& user) {
    return WithTransaction([&] {
        QSqlDatabase db = Database();
        QSqlQuery before(db);
        before.prepare("SELECT uid, method_uid, method_version, verdict FROM runs WHERE id = ?");
        before.addBindValue(runId);
        if (!before.exec()) {
            return FailQuery(before);
        }
        if (!before.next()) {
            m_error = QStringLiteral("The archive has no run %1.").arg(runId);
            return false;
        }
        const QString runUid = before.value(0).toString();
        std::optional<std::vector<ResultValue>> old;
        if (!before.value(3).toString().isEmpty() && !(old = LoadResults(runId))) {
            return false;
        }
        const QString oldText = old ? AnalysisText(before.value(1).toString(), before.value(2),
                                                   before.value(3).toString(), *old)
                                    : QString();
        QSqlQuery run(db);
        if (!StampedUpdate(run, "method_uid = ?, method_version = ?, verdict = ?",
                           {QString::fromStdString(method.uid), method.version,
                            QString(VerdictName(results.pass))},
                           "results_utc", "id", runId, evaluatedUtc, overwrite)) {
            return false;
        }
        // Results evaluated later are already there: they stay.
        if (run.numRowsAffected() == 0) {
            return true;
        }
        if (m_serverCopy && !AddToOutbox(runId)) {
            return false;
        }
        QSqlQuery clear(db);
        clear.prepare("DELETE FROM results WHERE run_id = ?");
        clear.addBindValue(runId);
        if (!clear.exec()) {
            return FailQuery(clear);
        }
        QSqlQuery insert(db);
        insert.prepare("INSERT INTO results (run_id, idx, name, value, unit, low, high, pass,"
                       " reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        int idx = 0;
        for (const ResultValue& r : results.results) {
            insert.addBindValue(runId);
            insert.addBindValue(idx++);
            insert.addBindValue(QString::fromStdString(r.name));
            insert.addBindValue(OptionalReal(r.value));
            insert.addBindValue(QString::fromStdString(r.unit));
            insert.addBindValue(OptionalReal(r.low));
            insert.addBindValue(OptionalReal(r.high));
            insert.addBindValue(r.pass ? QVariant(*r.pass ? 1 : 0)
                                       : QVariant(QMetaType(QMetaType::Int)));
            insert.addBindValue(QString::fromStdString(r.reason));
            if (!insert.exec()) {
                return FailQuery(insert);
            }
        }
        if (overwrite == Overwrite::Older) {
            return true; // its audit row comes with the trail it was copied from
        }
        // Results rows are replaced by a re-evaluation; the trail keeps what they were.
        AuditEntry row;
        row.user = user.toStdString();
        row.action = audit::kAnalysisSaved;
        row.runUid = runUid.toStdString();
        row.field = "results";
        row.oldValue = oldText.toStdString();
        row.newValue = AnalysisText(QString::fromStdString(method.uid), method.version,
                                    QString(VerdictName(results.pass)), results.results)
                           .toStdString();
        return AppendAudit(row);
    });
}

std::optional<std::vector<ResultValue>> CArchiveStore::LoadResults(qint64 runId) {
    QSqlQuery q(Database());
    q.prepare("SELECT name, value, unit, low, high, pass, reason FROM results WHERE run_id = ?"
              " ORDER BY idx");
    q.addBindValue(runId);
    if (!q.exec()) {
        FailQuery(q);
        return std::nullopt;
    }
    std::vector<ResultValue> results;
    while (q.next()) {
        ResultValue r;
        r.name = q.value(0).toString().toStdString();
        r.value = RealOf(q.value(1));
        r.unit = q.value(2).toString().toStdString();
        r.low = RealOf(q.value(3));
        r.high = RealOf(q.value(4));
        if (!q.value(5).isNull()) {
            r.pass = q.value(5).toInt() != 0;
        }
        r.reason = q.value(6).toString().toStdString();
        results.push_back(std::move(r));
    }
    return results;
}
