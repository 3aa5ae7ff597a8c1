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

void CAnalysisWorker::Submit(AnalysisJob job) {
    job.generation = m_generation;
    if (m_running) {
        m_waiting = std::move(job);
        return;
    }
    Start(std::move(job));
}

void CAnalysisWorker::Invalidate() {
    ++m_generation;
    m_waiting.reset();
}

void CAnalysisWorker::Start(AnalysisJob job) {
    Join();
    m_running = true;
    // The job is moved into the thread and its result handed back under m_doneMutex: nothing
    // else is shared while it runs.
    m_thread = std::thread([this, job = std::move(job)] {
        AnalysisJobResult result = RunAnalysisJob(job);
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
    std::optional<AnalysisJobResult> result;
    {
        const std::lock_guard lock(m_doneMutex);
        result.swap(m_done);
    }
    if (result) {
        OnJobDone(std::move(*result));
    }
}

void CAnalysisWorker::OnJobDone(AnalysisJobResult result) {
    Join();
    m_running = false;
    if (m_waiting) {
        AnalysisJob next = std::move(*m_waiting);
        m_waiting.reset();
        Start(std::move(next));
    }
    if (result.generation == m_generation) {
        emit finished(result);
    }
}
