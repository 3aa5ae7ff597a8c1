// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnalysisWorker.h"

#include <QMetaObject>

CAnalysisWorker::CAnalysisWorker(QObject* parent) : QObject(parent) {}

CAnalysisWorker::~CAnalysisWorker() {
    m_waiting.reset();
    Join();
}

void CAnalysisWorker::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CAnalysisWorker::Submit(AnalysisJob job, std::shared_ptr<const MethodJob> method,
                             RunTemperature temperature) {
    job.generation = m_generation;
    Queued queued{std::move(job), std::move(method), std::move(temperature)};
    if (m_running) {
        m_waiting = std::move(queued);
        return;
    }
    Start(std::move(queued));
}

void CAnalysisWorker::Invalidate() {
    ++m_generation;
    m_waiting.reset();
}

void CAnalysisWorker::Start(Queued job) {
    Join();
    m_running = true;
    // The job is moved into the thread and its result handed back under m_doneMutex: nothing
    // else is shared while it runs.
    m_thread = std::thread([this, job = std::move(job)] {
        Done result{RunAnalysisJob(job.job), std::nullopt};
        if (job.method) {
            // The pacer weighs the whole job, the method's results included.
            const double start = ThreadCpuSeconds();
            result.results =
                EvaluateMethod(job.method->method, job.job.Samples(), result.analysis.analysis,
                               job.method->references, job.temperature);
            result.analysis.cpuSeconds += ThreadCpuSeconds() - start;
        }
        {
            const std::lock_guard lock(m_doneMutex);
            m_done = std::move(result);
        }
        // Queued to this object's thread; the destructor joins first, so this object is still
        // there, and a call still queued when it goes is dropped with it.
        QMetaObject::invokeMethod(this, "TakeResult", Qt::QueuedConnection);
    });
}

void CAnalysisWorker::TakeResult() {
    std::optional<Done> result;
    {
        const std::lock_guard lock(m_doneMutex);
        result.swap(m_done);
    }
    if (result) {
        OnJobDone(std::move(*result));
    }
}

void CAnalysisWorker::OnJobDone(Done result) {
    Join();
    m_running = false;
    if (m_waiting) {
        Queued next = std::move(*m_waiting);
        m_waiting.reset();
        Start(std::move(next));
    }
    if (result.analysis.generation == m_generation) {
        emit finished(result.analysis, result.results);
    }
}
