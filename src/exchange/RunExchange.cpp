// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunExchange.h"

#include "ArchiveStore.h"

#include <algorithm>

std::optional<RunDocument> LoadRunDocument(CArchiveStore& store, qint64 id, QString& error) {
    std::optional<RunData> run = store.LoadRun(id);
    if (!run) {
        error = store.LastError().isEmpty() ? QStringLiteral("The archive has no run %1.").arg(id)
                                            : store.LastError();
        return std::nullopt;
    }
    RunDocument document;
    document.run = std::move(*run);
    const RunInfo& info = document.run.summary.info;
    if (!info.methodUid.isEmpty() && info.methodVersion) {
        document.method = store.FindMethod(info.methodUid, info.methodVersion);
        if (!document.method && !store.LastError().isEmpty()) {
            error = store.LastError();
            return std::nullopt;
        }
    }
    std::optional<std::vector<ResultValue>> results = store.LoadResults(id);
    if (!results) {
        error = store.LastError();
        return std::nullopt;
    }
    document.results = std::move(*results);
    if (!FillRunSignatures(store, id, document)) {
        error = store.LastError();
        return std::nullopt;
    }
    return document;
}

bool FillRunSignatures(CArchiveStore& store, qint64 id, RunDocument& document) {
    std::optional<RunRecords> records = store.LoadRunRecords(id);
    if (!records) {
        return false;
    }
    document.fingerprint = records->fingerprint.toStdString();
    document.signatures = std::move(records->signatures);
    return true;
}

std::optional<ImportOutcome> ImportRunDocument(CArchiveStore& store, const RunDocument& document,
                                               QString& error) {
    const QString uid = document.run.summary.info.uid;
    if (const std::optional<qint64> found = store.FindRunByUid(uid)) {
        return ImportOutcome{*found, false};
    }
    if (!store.LastError().isEmpty()) {
        error = store.LastError();
        return std::nullopt;
    }
    std::optional<qint64> id;
    QString refused;
    // One transaction: runs are never deleted here, so a run that fails half-way must never
    // have been written.
    const bool written = store.WithTransaction([&] {
        RunInfo info = document.run.summary.info;
        id = store.InsertRun(info);
        if (!id || !store.AppendSamples(*id, document.run.samples)) {
            return false;
        }
        const RunSummary& summary = document.run.summary;
        if (summary.endedUtc &&
            !store.EndRun(*id, *summary.endedUtc, summary.endReason.value_or(EndReason::Stopped))) {
            return false;
        }
        if (!document.fingerprint.empty()) {
            // A document whose readings or settings were changed after it was written is not
            // the run its archive sealed (and its signatures signed).
            const std::optional<QString> now = store.ComputeFingerprint(*id);
            if (!now) {
                return false;
            }
            if (now->toStdString() != document.fingerprint) {
                refused = QStringLiteral(
                    "/fingerprint: the document's readings and settings do not match the run's "
                    "fingerprint; they were changed after it was exported");
                return false;
            }
        }
        if (!info.methodUid.isEmpty() && info.methodVersion) {
            // The archive may know this version already; a stored version never changes.
            std::optional<Method> known = store.FindMethod(info.methodUid, info.methodVersion);
            if (!known && !store.LastError().isEmpty()) {
                return false;
            }
            if (!known && document.method) {
                Method method = *document.method;
                if (!store.StoreMethod(method)) {
                    return false;
                }
            }
            if (!summary.verdict.isEmpty() || !document.results.empty()) {
                Method method;
                method.uid = info.methodUid.toStdString();
                method.version = *info.methodVersion;
                MethodResults results;
                results.results = document.results;
                results.pass =
                    summary.verdict.isEmpty()
                        ? std::none_of(document.results.begin(), document.results.end(),
                                       [](const ResultValue& r) { return r.pass == false; })
                        : summary.verdict == QLatin1String("pass");
                if (!store.StoreResults(*id, method, results)) {
                    return false;
                }
            }
        }
        // Retired where it came from: retired here too, off the lists, its readings kept.
        if (!summary.retiredUtc) {
            return true;
        }
        const QString reason = QStringLiteral("retired in the archive it was imported from, at %1")
                                   .arg(ReadableUtc(FormatUtc(*summary.retiredUtc)));
        return store.RetireRun(*id, {OsActor(), reason});
    });
    if (!written) {
        error = refused.isEmpty() ? store.LastError() : refused;
        return std::nullopt;
    }
    return ImportOutcome{*id, true};
}
