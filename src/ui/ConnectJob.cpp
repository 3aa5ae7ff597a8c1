// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectJob.h"

#include <QMetaObject>

CConnectJob::CConnectJob(QObject* parent) : QObject(parent) {}

CConnectJob::~CConnectJob() {
    Join();
}

void CConnectJob::Join() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

bool CConnectJob::Start(std::function<ConnectOutcome()> work) {
    if (m_running) {
        return false;
    }
    Join();
    m_running = true;
    m_cancelled = false;
    m_worker = std::thread([this, work = std::move(work)] {
        ConnectOutcome result = work();
        // Queued: the slot runs on this object's thread once its event loop gets to it, and is
        // dropped if the object is gone by then (the destructor joins first, so it cannot be).
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result)] {
                Join();
                m_running = false;
                emit finished(result, m_cancelled);
            },
            Qt::QueuedConnection);
    });
    return true;
}
