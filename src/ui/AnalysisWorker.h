// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LiveAnalysis.h"

#include <QObject>

#include <mutex>
#include <optional>
#include <thread>

// Runs analysis jobs on a worker thread, one at a time, so a refit never holds up the window.
// At most one job runs and one waits; a newer job replaces the waiting one, since only the
// newest samples matter. Results come back through the event loop as the finished signal, and
// only those of the current generation: Invalidate drops everything queued or running before
// it (another request, another document, the run's own full fit at its end).
class CAnalysisWorker : public QObject {
    Q_OBJECT
  public:
    explicit CAnalysisWorker(QObject* parent = nullptr);
    // Waits for a running job (it cannot be interrupted mid-fit) and drops its result.
    ~CAnalysisWorker() override;

    // Queues the job under the current generation.
    void Submit(AnalysisJob job);
    // Results of jobs submitted before this call are dropped.
    void Invalidate();
    bool IsBusy() const { return m_running || m_waiting.has_value(); }
    std::uint64_t Generation() const { return m_generation; }

  signals:
    void finished(const AnalysisJobResult& result);

  private:
    // Queued from the worker thread once it has put its result in m_done.
    Q_INVOKABLE void TakeResult();
    void Start(AnalysisJob job);
    void OnJobDone(AnalysisJobResult result);
    void Join();

    std::thread m_thread;
    bool m_running = false;
    std::optional<AnalysisJob> m_waiting;
    std::uint64_t m_generation = 1;
    // The one mutex between the threads: the finished job's result, handed over here rather
    // than inside the queued call, so the hand-over is one any thread checker can follow.
    std::mutex m_doneMutex;
    std::optional<AnalysisJobResult> m_done;
};
