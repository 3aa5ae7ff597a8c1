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
    FillRunSignatures(store, id, document);
    return document;
}

void FillRunSignatures(CArchiveStore& /*store*/, qint64 /*id*/, RunDocument& /*document*/) {}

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
    RunInfo info = document.run.summary.info;
    const std::optional<qint64> id = store.InsertRun(info);
    if (!id) {
        error = store.LastError();
        return std::nullopt;
    }
    const auto undo = [&] {
        error = store.LastError();
        store.DeleteRun(*id);
        return std::nullopt;
    };
    if (!store.AppendSamples(*id, document.run.samples)) {
        return undo();
    }
    const RunSummary& summary = document.run.summary;
    if (summary.endedUtc &&
        !store.EndRun(*id, *summary.endedUtc, summary.endReason.value_or(EndReason::Stopped))) {
        return undo();
    }
    if (!info.methodUid.isEmpty() && info.methodVersion) {
        // The archive may know this version already; a stored version never changes.
        std::optional<Method> known = store.FindMethod(info.methodUid, info.methodVersion);
        if (!known && !store.LastError().isEmpty()) {
            return undo();
        }
        if (!known && document.method) {
            Method method = *document.method;
            if (!store.StoreMethod(method)) {
                return undo();
            }
        }
        if (!summary.verdict.isEmpty() || !document.results.empty()) {
            Method method;
            method.uid = info.methodUid.toStdString();
            method.version = *info.methodVersion;
            MethodResults results;
            results.results = document.results;
            results.pass = summary.verdict.isEmpty()
                               ? std::none_of(document.results.begin(), document.results.end(),
                                              [](const ResultValue& r) { return r.pass == false; })
                               : summary.verdict == QLatin1String("pass");
            if (!store.StoreResults(*id, method, results)) {
                return undo();
            }
        }
    }
    return ImportOutcome{*id, true};
}
