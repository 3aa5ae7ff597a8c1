// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunControl.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

// Runs the blocking half of a connect (open, settle, handshake: seconds with a silent
// instrument) on a worker thread, so the window keeps answering meanwhile. The result comes
// back through the event loop as the finished signal. Whoever starts it must leave the port
// alone until finished has arrived.
class CConnectJob : public QObject {
    Q_OBJECT
  public:
    explicit CConnectJob(QObject* parent = nullptr);
    // Waits for a running worker: it still holds the port.
    ~CConnectJob() override;

    // false when a worker is still running (one after Cancel included).
    bool Start(std::function<ConnectOutcome()> work);
    // The operator gave up. The worker cannot be interrupted mid-read; finished still arrives,
    // with cancelled set, once it lets go of the port.
    void Cancel() { m_cancelled = true; }
    bool IsRunning() const { return m_running; }
    bool IsCancelled() const { return m_cancelled; }

  signals:
    void finished(const ConnectOutcome& outcome, bool cancelled);

  private:
    void Join();

    std::thread m_worker;
    bool m_running = false;
    std::atomic<bool> m_cancelled = false;
};
