// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunRecorder.h"

#include "ArchiveStore.h"
#include "MethodResults.h"
#include "RunLock.h"

#include <QSqlDatabase>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Shared, so a queue of samples is not as wide as a run's description.
struct StartCommand {
    std::shared_ptr<RunInfo> info;
};
struct EndCommand {
    EndReason reason;
    QDateTime ended;
};
// A finished run's method results, filed after its end like the rest of the run.
struct ResultsCommand {
    QString runUid;
    std::shared_ptr<const Method> method;
    std::shared_ptr<const MethodResults> results;
    QString user; // who the audit trail names for them
};
using Command = std::variant<StartCommand, ArchivedSample, EndCommand, ResultsCommand>;

// The server's side of one local run while the connection holds.
struct ServerProgress {
    qint64 serverId = 0;
    int next = 0;
};

// What a finished run carries beyond its samples, onto the server's copy: its method's version,
// corrected details and results. The server keeps a later correction or evaluation of its own.
// False when the server failed; a local read that failed leaves the run queued.
bool SendRunUpdates(CArchiveStore& local, CArchiveStore& server, const RunSummary& run,
                    qint64 serverId, bool& complete) {
    const RunInfo& info = run.info;
    // The version a run names never changes, so one stored there is the same.
    std::optional<Method> method;
    if (!info.methodUid.isEmpty() && info.methodVersion) {
        method = local.FindMethod(info.methodUid, info.methodVersion);
        const std::optional<bool> there =
            server.HasMethodVersion(info.methodUid, *info.methodVersion);
        if (!there) {
            return false;
        }
        if (!*there && method &&
            !server.StoreMethod(*method, {}, CArchiveStore::Overwrite::Older)) {
            return false;
        }
    }
    if (info.detailsUtc) {
        // The server's audit trail names whoever corrected the details here, and why.
        const std::optional<std::vector<AuditEntry>> trail = local.LoadAudit(info.uid);
        if (!trail) {
            complete = false;
            return true;
        }
        AuditActor actor;
        for (auto row = trail->rbegin(); row != trail->rend(); ++row) {
            if (row->action == audit::kDetailsEdited) {
                actor = {QString::fromStdString(row->user), QString::fromStdString(row->reason)};
                break;
            }
        }
        if (!server.UpdateRunDetails(info.uid, info.sample, info.operatorName, info.notes, actor,
                                     *info.detailsUtc, CArchiveStore::Overwrite::Older)) {
            return false;
        }
    }
    if (run.resultsUtc) {
        const std::optional<std::vector<ResultValue>> results = local.LoadResults(run.id);
        if (!results) {
            complete = false;
            return true;
        }
        if (!method) {
            // Unreadable here: the results still name the version they were evaluated by.
            method = Method{};
            method->uid = info.methodUid.toStdString();
            method->version = info.methodVersion.value_or(1);
        }
        MethodResults stored;
        stored.results = *results;
        stored.pass = run.verdict == QLatin1String(VerdictName(true));
        if (!server.StoreResults(serverId, *method, stored, *run.resultsUtc,
                                 CArchiveStore::Overwrite::Older)) {
            return false;
        }
    }
    return true;
}

// Copies the rows of the local audit trail the server lacks, in their order, with the signatures
// and retirements they record. The server's copy of the trail says which rows it has, so nothing
// is queued here and a row sent twice is stored once. A row the server refuses to this login
// (a signature or a retirement under an operator's login) stops the copy there, keeping the
// order, with refused saying why; false when the server failed.
bool SendRecords(CArchiveStore& local, CArchiveStore& server, QString& refused) {
    const std::optional<QString> archive = local.ArchiveUid();
    if (!archive) {
        return true; // a local read failed; the next round tries again
    }
    const std::optional<std::int64_t> sent = server.CopiedAuditSeq(*archive);
    if (!sent) {
        return false;
    }
    const std::optional<std::vector<AuditEntry>> rows = local.LoadAudit(std::nullopt, *sent);
    if (!rows) {
        return true;
    }
    for (const AuditEntry& row : *rows) {
        std::optional<Signature> signature;
        if (row.action == audit::kSigned) {
            signature = local.SignatureOfAuditRow(row.seq);
            if (!signature && !local.LastError().isEmpty()) {
                return true;
            }
        }
        if (!server.CopyAuditRow(row, *archive, signature)) {
            if (!server.LastRefused()) {
                return false;
            }
            refused = QStringLiteral("The archive server does not let this login take the "
                                     "records made here (%1 by %2): they wait on this computer "
                                     "until a login with that right sends them. (%3)")
                          .arg(QString::fromStdString(row.action), QString::fromStdString(row.user),
                               server.LastError().trimmed());
            return true;
        }
    }
    return true;
}

// Sends what the server lacks of every run in the outbox, then of the audit trail unless the
// server refused part of it on this connection already (refused); false when the server failed.
bool SendOutbox(CArchiveStore& local, CArchiveStore& server,
                std::map<qint64, ServerProgress>& progress, QString& refused) {
    constexpr int kChunk = 1000;
    const std::optional<std::vector<qint64>> outbox = local.Outbox();
    if (!outbox) {
        return true; // a local read failed; the next round tries again
    }
    for (const qint64 localId : *outbox) {
        const std::optional<RunSummary> run = local.FindRun(localId);
        if (!run) {
            local.RemoveFromOutbox(localId);
            continue;
        }
        auto found = progress.find(localId);
        if (found == progress.end()) {
            // The uid finds a row an earlier, interrupted send made, so no run arrives twice.
            std::optional<qint64> serverId = server.FindRunByUid(run->info.uid);
            if (!serverId) {
                if (!server.LastError().isEmpty()) {
                    return false;
                }
                RunInfo info = run->info;
                serverId = server.InsertRun(info);
                if (!serverId) {
                    return false;
                }
            }
            const std::optional<int> next = server.NextSampleIndex(*serverId);
            if (!next) {
                return false;
            }
            found = progress.emplace(localId, ServerProgress{*serverId, *next}).first;
        }
        ServerProgress& p = found->second;
        const std::optional<std::vector<ArchivedSample>> samples =
            local.LoadSamples(localId, p.next);
        if (!samples) {
            continue;
        }
        for (std::size_t at = 0; at < samples->size(); at += kChunk) {
            const auto end = samples->begin() + std::min(samples->size(), at + kChunk);
            const std::vector<ArchivedSample> chunk(samples->begin() + at, end);
            if (!server.AppendSamples(p.serverId, chunk)) {
                return false;
            }
            p.next = chunk.back().idx + 1;
        }
        if (run->endedUtc && run->endReason) {
            if (!server.EndRun(p.serverId, *run->endedUtc, *run->endReason)) {
                return false;
            }
            bool complete = true;
            if (!SendRunUpdates(local, server, *run, p.serverId, complete)) {
                return false;
            }
            progress.erase(localId);
            // A correction or new results stored while this was sent keep the run queued.
            if (complete) {
                local.RemoveFromOutboxIf(localId, [&](const RunSummary& now) {
                    return now.info.detailsUtc == run->info.detailsUtc &&
                           now.resultsUtc == run->resultsUtc;
                });
            }
        }
    }
    // Asking again on every round would fill the server's log with the same refusal.
    return !refused.isEmpty() || SendRecords(local, server, refused);
}

// Wakes a libpq call blocked on the socket: it fails at once as if the server had gone.
void CutOff(int socket) {
#ifndef _WIN32
    ::shutdown(socket, SHUT_RDWR);
#else
    (void)socket;
#endif
}

void Release(int socket) {
#ifndef _WIN32
    ::close(socket);
#else
    (void)socket;
#endif
}

} // namespace

struct CRunRecorder::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Command> queue;
    bool running = false;
    bool stopping = false;
    bool writerExited = false;
    // Flush asks for generation n; each thread reports the generation it has served.
    quint64 flushRequested = 0;
    quint64 writerServed = 0;
    quint64 syncServed = 0;
    quint64 commits = 0;
    std::optional<qint64> interrupted;
    // A copy of the sync thread's server socket, so that a stop can cut a send short: libpq waits
    // without a limit for a server that froze or waits on a lock. A copy of our own, because
    // libpq closes its descriptor when the connection breaks and the number may be reused.
    int serverSocket = -1;
    bool abortServer = false;
    std::thread writer;
    std::thread sync;
};

CRunRecorder::CRunRecorder(ArchiveTarget target, QObject* parent)
    : QObject(parent), m_target(std::move(target)), m_shared(std::make_unique<Shared>()) {}

CRunRecorder::~CRunRecorder() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
    if (m_shared->writer.joinable()) {
        m_shared->writer.join();
    }
    // The local archive has everything now; a closing program never waits for the server.
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->abortServer = true;
        if (m_shared->serverSocket >= 0) {
            CutOff(m_shared->serverSocket);
        }
    }
    if (m_shared->sync.joinable()) {
        m_shared->sync.join();
    }
}

void CRunRecorder::Open() {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->running) {
        return;
    }
    m_shared->running = true;
    m_shared->writer = std::thread([this] { WriterLoop(); });
    if (!m_target.serverConninfo.isEmpty()) {
        m_shared->sync = std::thread([this] { SyncLoop(); });
    }
}

void CRunRecorder::Start(const RunInfo& info) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.emplace_back(StartCommand{std::make_shared<RunInfo>(info)});
}

void CRunRecorder::AppendSample(std::uint16_t rawTau, std::uint16_t rawD, double d, double tau,
                                double ratio, int tMs, int flags, double tempC) {
    // idx is given by the writer, which alone knows where the run stands after a retry.
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.emplace_back(ArchivedSample{0, tMs, rawTau, rawD, d, tau, ratio, flags, tempC});
}

void CRunRecorder::End(EndReason reason, const QDateTime& endedUtc) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.emplace_back(EndCommand{reason, endedUtc.toUTC()});
}

void CRunRecorder::StoreResults(const QString& runUid, const Method& method,
                                const MethodResults& results, const QString& user) {
    ResultsCommand command{runUid, std::make_shared<const Method>(method),
                           std::make_shared<const MethodResults>(results), user};
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.emplace_back(std::move(command));
}

bool CRunRecorder::Flush(std::chrono::milliseconds serverWait) {
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->running) {
        return true;
    }
    const quint64 want = ++m_shared->flushRequested;
    m_shared->wake.notify_all();
    m_shared->wake.wait(lock, [&] { return m_shared->writerServed >= want; });
    if (m_target.serverConninfo.isEmpty()) {
        return true;
    }
    return m_shared->wake.wait_for(lock, serverWait, [&] { return m_shared->syncServed >= want; });
}

std::optional<qint64> CRunRecorder::InterruptedRun() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->interrupted;
}

void CRunRecorder::WriterLoop() {
    Shared& s = *m_shared;
    CArchiveStore local;
    const bool server = !m_target.serverConninfo.isEmpty();
    bool failing = false;
    std::optional<qint64> runId;
    int nextIdx = 0;
    // Held while the run goes, so that another program does not take it for interrupted.
    CRunLock runLock;

    const auto report = [&](bool ok, const QString& error) {
        if (!ok && !failing) {
            emit archiveFailed(error);
        }
        failing = !ok;
    };
    const auto open = [&] {
        if (local.IsOpen()) {
            return true;
        }
        if (!local.OpenLocal(m_target.localPath)) {
            report(false, local.LastError());
            return false;
        }
        if (const std::optional<qint64> interrupted = local.MarkInterrupted()) {
            {
                std::lock_guard lock(s.mutex);
                s.interrupted = interrupted;
            }
            emit interruptedRunFound(*interrupted);
        }
        return true;
    };
    // Applies commands from the front of pending; those it could not write stay there.
    const auto write = [&](std::deque<Command>& pending) {
        while (!pending.empty()) {
            if (auto* start = std::get_if<StartCommand>(&pending.front())) {
                if (runId && !local.EndRun(*runId, QDateTime::currentDateTimeUtc(),
                                           EndReason::Interrupted)) {
                    return false;
                }
                RunInfo& info = *start->info;
                if (info.uid.isEmpty()) {
                    info.uid = NewRunUid();
                }
                // Before the row exists: no other program may see it open and unlocked.
                runLock.TryLock(local.RunLockPath(info.uid));
                QSqlDatabase db = local.Database();
                db.transaction();
                const std::optional<qint64> id = local.InsertRun(*start->info);
                if (!id || (server && !local.AddToOutbox(*id)) || !db.commit()) {
                    db.rollback();
                    return false;
                }
                runId = id;
                nextIdx = 0;
                pending.pop_front();
            } else if (auto* end = std::get_if<EndCommand>(&pending.front())) {
                if (runId && !local.EndRun(*runId, end->ended, end->reason)) {
                    return false;
                }
                runLock.Unlock();
                runId.reset();
                pending.pop_front();
            } else if (auto* results = std::get_if<ResultsCommand>(&pending.front())) {
                // With a lab server the results go there too, through the outbox.
                local.SetServerCopy(server);
                const std::optional<qint64> id = local.FindRunByUid(results->runUid);
                QString error;
                if (!id) {
                    error = QStringLiteral("the archive has no run %1").arg(results->runUid);
                } else if (!local.StoreResults(*id, *results->method, *results->results,
                                               QDateTime::currentDateTimeUtc(),
                                               CArchiveStore::Overwrite::Always, results->user)) {
                    error = local.LastError();
                }
                local.SetServerCopy(false);
                // Not retried: a run the archive lacks would hold up every run after it.
                if (!error.isEmpty()) {
                    emit resultsNotStored(error);
                }
                pending.pop_front();
            } else {
                // Every sample up to the next Start or End goes in one transaction.
                std::vector<ArchivedSample> batch;
                for (const Command& c : pending) {
                    const auto* sample = std::get_if<ArchivedSample>(&c);
                    if (sample == nullptr) {
                        break;
                    }
                    batch.push_back(*sample);
                    batch.back().idx = nextIdx + static_cast<int>(batch.size()) - 1;
                }
                // Samples outside a run have nothing to belong to.
                if (runId && !local.AppendSamples(*runId, batch)) {
                    return false;
                }
                if (runId) {
                    nextIdx += static_cast<int>(batch.size());
                }
                pending.erase(pending.begin(), pending.begin() + batch.size());
            }
        }
        return true;
    };

    std::deque<Command> pending;
    std::unique_lock lock(s.mutex);
    for (;;) {
        lock.unlock();
        const bool opened = open();
        lock.lock();
        s.wake.wait_for(lock, std::chrono::milliseconds(kCommitPeriodMs),
                        [&] { return s.stopping || s.flushRequested > s.writerServed; });
        const quint64 serving = s.flushRequested;
        const bool stopping = s.stopping;
        // Only the swap happens under the lock: a long queue must not hold up AppendSample.
        std::deque<Command> taken;
        taken.swap(s.queue);
        lock.unlock();
        std::move(taken.begin(), taken.end(), std::back_inserter(pending));

        if (opened || open()) {
            const bool ok = write(pending);
            report(ok, "The run archive cannot be written: " + local.LastError());
            if (!ok) {
                // A lost connection to the file is opened afresh on the next round.
                local.Close();
            }
        }

        lock.lock();
        s.writerServed = serving;
        ++s.commits;
        s.wake.notify_all();
        if (stopping) {
            s.writerExited = true;
            s.wake.notify_all();
            return;
        }
    }
}

void CRunRecorder::SyncLoop() {
    Shared& s = *m_shared;
    CArchiveStore local;
    CArchiveStore server;
    std::map<qint64, ServerProgress> progress;
    bool toldUnavailable = false;
    bool toldRejected = false;
    bool toldRefused = false;
    QString refused; // why the server took no more of the trail on this connection
    Clock::time_point nextTry = Clock::now();
    quint64 seenCommits = 0;

    // Connects and hands a stop the socket; false when the server cannot be reached or a stop
    // came meanwhile.
    const auto connectServer = [&] {
        if (!server.OpenServer(m_target.serverConninfo)) {
            return false;
        }
        std::lock_guard guard(s.mutex);
        if (s.abortServer) {
            return false;
        }
        s.serverSocket = server.DuplicateServerSocket();
        return true;
    };
    const auto disconnectServer = [&] {
        {
            std::lock_guard guard(s.mutex);
            if (s.serverSocket >= 0) {
                Release(s.serverSocket);
                s.serverSocket = -1;
            }
        }
        server.Close();
        refused.clear();
    };

    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait_for(lock, std::chrono::milliseconds(kServerRetryMs), [&] {
            return s.writerExited || s.commits != seenCommits || s.writerServed > s.syncServed;
        });
        const quint64 serving = s.writerServed;
        const bool forced = serving > s.syncServed;
        const bool last = s.writerExited;
        const bool aborted = s.abortServer;
        seenCommits = s.commits;
        lock.unlock();

        // A closing program does not wait for a server that is away; the outbox keeps the rest.
        const bool due =
            !aborted && (forced || server.IsOpen() || (!last && Clock::now() >= nextTry));
        if (due && (local.IsOpen() || local.OpenLocal(m_target.localPath))) {
            bool ok = server.IsOpen() || connectServer();
            ok = ok && SendOutbox(local, server, progress, refused);
            if (!refused.isEmpty() && !toldRefused) {
                toldRefused = true;
                emit serverRejected(refused);
            }
            bool stopped = false;
            {
                std::lock_guard guard(s.mutex);
                stopped = s.abortServer;
            }
            if (!ok && stopped) {
                // Cut off by a stop, not lost: nothing to tell.
                disconnectServer();
            } else if (!ok) {
                const QString message = server.LastError();
                if (server.LastFailure() == ArchiveFailure::Rejected ||
                    server.LastFailure() == ArchiveFailure::Schema) {
                    if (!toldRejected) {
                        toldRejected = true;
                        emit serverRejected(message + " Runs are kept on this computer.");
                    }
                } else if (!toldUnavailable) {
                    toldUnavailable = true;
                    emit serverUnavailable(
                        "The archive server cannot be reached; runs are kept on this computer "
                        "and sent when it answers again. (" +
                        message.trimmed() + ")");
                }
                disconnectServer();
                progress.clear();
                nextTry = Clock::now() + std::chrono::milliseconds(kServerRetryMs);
            }
        }

        lock.lock();
        s.syncServed = std::max(s.syncServed, serving);
        s.wake.notify_all();
        if (last || s.abortServer) {
            lock.unlock();
            disconnectServer();
            return;
        }
    }
}
