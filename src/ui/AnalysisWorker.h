// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LiveAnalysis.h"
#include "MethodResults.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// A QC method to evaluate beside the fits, with the reference curves its golden-band results
// compare with. Shared read-only between the window and the worker, never written once made.
struct MethodJob {
    Method method;
    std::vector<ReferenceCurve> references;
};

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

    // Queues the job under the current generation; with a method, its results are computed on
    // the worker too, over the same samples and fits, and come back with them.
    // temperature: the run's so far, for the method's temperature results.
    void Submit(AnalysisJob job, std::shared_ptr<const MethodJob> method = nullptr,
                RunTemperature temperature = {});
    // Results of jobs submitted before this call are dropped.
    void Invalidate();
    bool IsBusy() const { return m_running || m_waiting.has_value(); }
    std::uint64_t Generation() const { return m_generation; }

  signals:
    // results: the method's, when the job had one.
    void finished(const AnalysisJobResult& result, const std::optional<MethodResults>& results);

  private:
    // Queued from the worker thread once it has put its result in m_done.
    Q_INVOKABLE void TakeResult();
    struct Queued {
        AnalysisJob job;
        std::shared_ptr<const MethodJob> method;
        RunTemperature temperature;
    };
    struct Done {
        AnalysisJobResult analysis;
        std::optional<MethodResults> results;
    };
    void Start(Queued job);
    void OnJobDone(Done result);
    void Join();

    std::thread m_thread;
    bool m_running = false;
    std::optional<Queued> m_waiting;
    std::uint64_t m_generation = 1;
    // The one mutex between the threads: the finished job's result, handed over here rather
    // than inside the queued call, so the hand-over is one any thread checker can follow.
    std::mutex m_doneMutex;
    std::optional<Done> m_done;
};
