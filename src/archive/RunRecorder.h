// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTypes.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

struct Method;
struct MethodResults;

// Where runs go: always the SQLite archive at localPath; with a connection string, the lab
// server too, fed from the local archive so that nothing waits on the network.
struct ArchiveTarget {
    QString localPath;
    QString serverConninfo; // libpq keyword=value; empty: this computer only
};

// Local commits come at most this far apart while samples arrive, leaving the rest of 1.5 s
// for the write itself: a crash loses at most the last 1.5 s of samples.
inline constexpr int kCommitPeriodMs = 1000;
// How often an unreachable server is tried again.
inline constexpr int kServerRetryMs = 5000;
// The longest Flush waits for the lab server by default. The local archive has every sample by
// then and the outbox sends the rest later, so a frozen or locked server costs no more than this.
inline constexpr int kServerWaitMs = 5000;

// Writes a run as it happens. Start, AppendSample and End only queue under one mutex and return;
// a writer thread commits the queue to the local archive, and with a server a second thread sends
// what the server lacks. Their news comes back through the signals, queued to the receiver's
// thread.
class CRunRecorder : public QObject {
    Q_OBJECT
  public:
    explicit CRunRecorder(ArchiveTarget target, QObject* parent = nullptr);
    // Commits what is queued and ends the threads without waiting for the server: a send under
    // way is cut off (a connection attempt ends by its connect_timeout). What the server has not
    // taken stays in the outbox for the next recorder to send.
    ~CRunRecorder() override;

    // Starts the threads. Connect the signals first: opening reports interrupted runs at once.
    void Open();

    // A run starting now; a run still open is ended as interrupted first.
    void Start(const RunInfo& info);
    // The next reading of the run: the raw words as read, the converted values, the time since
    // Start and the SampleFlag bits.
    void AppendSample(std::uint16_t rawTau, std::uint16_t rawD, double d, double tau, double ratio,
                      int tMs, int flags, double tempC = std::numeric_limits<double>::quiet_NaN());
    void End(EndReason reason, const QDateTime& endedUtc = QDateTime::currentDateTimeUtc());
    // The ended run's results against its method, filed after the run's rows.
    void StoreResults(const QString& runUid, const Method& method, const MethodResults& results,
                      const QString& user);

    // Waits until everything queued so far is committed locally and, with a server, one attempt
    // to send it has been made, or serverWait has passed: false when the server has not answered
    // by then. For closing and for tests; a run does not need it.
    bool Flush(std::chrono::milliseconds serverWait = std::chrono::milliseconds(kServerWaitMs));

    // The most recent run that opening found without an end (now marked interrupted).
    std::optional<qint64> InterruptedRun() const;

  signals:
    void interruptedRunFound(qint64 localRunId);
    // The local archive cannot be written; the samples stay queued and are tried again.
    void archiveFailed(const QString& message);
    // Told once per recorder: runs stay local until the server answers again.
    void serverUnavailable(const QString& message);
    // The server refused the credentials or the database; told once, runs stay local.
    void serverRejected(const QString& message);
    // A run's method results could not be filed; they are not tried again.
    void resultsNotStored(const QString& message);

  private:
    struct Shared;
    void WriterLoop();
    void SyncLoop();

    ArchiveTarget m_target;
    std::unique_ptr<Shared> m_shared;
};
