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

} // namespace

std::optional<bool> CArchiveStore::MethodVersionUsed(const QString& uid, int version) {
    return FindsRow("SELECT 1 FROM runs WHERE method_uid = ? AND method_version = ? LIMIT 1", uid,
                    version);
}

bool CArchiveStore::StoreMethod(Method& method) {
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
    if (found.next()) {
        if (found.value(0).toString() == definition) {
            return true;
        }
        const std::optional<bool> used = MethodVersionUsed(uid, method.version);
        if (!used) {
            return false;
        }
        if (*used) {
            m_error = QStringLiteral("Version %1 of the method \"%2\" has been used by a run and "
                                     "cannot change; save the change as version %3.")
                          .arg(method.version)
                          .arg(name)
                          .arg(method.version + 1);
            return false;
        }
        QSqlQuery update(db);
        update.prepare("UPDATE methods SET name = ?, definition = ?, saved_utc = ?"
                       " WHERE uid = ? AND version = ?");
        update.addBindValue(name);
        update.addBindValue(definition);
        update.addBindValue(FormatUtc(QDateTime::currentDateTimeUtc()));
        update.addBindValue(uid);
        update.addBindValue(method.version);
        return update.exec() || FailQuery(update);
    }
    QSqlQuery insert(db);
    insert.prepare("INSERT INTO methods (uid, version, name, definition, saved_utc)"
                   " VALUES (?, ?, ?, ?, ?)");
    insert.addBindValue(uid);
    insert.addBindValue(method.version);
    insert.addBindValue(name);
    insert.addBindValue(definition);
    insert.addBindValue(FormatUtc(QDateTime::currentDateTimeUtc()));
    return insert.exec() || FailQuery(insert);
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
                                 const QDateTime& evaluatedUtc, Overwrite overwrite) {
    QSqlDatabase db = Database();
    if (!BeginOwn()) {
        return false;
    }
    const auto fail = [&](const QSqlQuery& q) {
        FailQuery(q);
        RollbackOwn();
        return false;
    };
    QSqlQuery run(db);
    if (!StampedUpdate(run, "method_uid = ?, method_version = ?, verdict = ?",
                       {QString::fromStdString(method.uid), method.version,
                        QString(VerdictName(results.pass))},
                       "results_utc", "id", runId, evaluatedUtc, overwrite)) {
        RollbackOwn();
        return false;
    }
    if (run.numRowsAffected() == 0) {
        RollbackOwn();
        // Results evaluated later are already there: they stay.
        if (overwrite == Overwrite::Older && FindRun(runId)) {
            return true;
        }
        m_error = QStringLiteral("The archive has no run %1.").arg(runId);
        return false;
    }
    if (m_serverCopy && !AddToOutbox(runId)) {
        RollbackOwn();
        return false;
    }
    QSqlQuery clear(db);
    clear.prepare("DELETE FROM results WHERE run_id = ?");
    clear.addBindValue(runId);
    if (!clear.exec()) {
        return fail(clear);
    }
    QSqlQuery insert(db);
    insert.prepare("INSERT INTO results (run_id, idx, name, value, unit, low, high, pass, reason)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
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
            return fail(insert);
        }
    }
    if (!CommitOwn()) {
        return false;
    }
    return true;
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
