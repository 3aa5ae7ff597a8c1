#include "ArchiveController.h"

#include "ArchiveStore.h"
#include "SampleDetails.h"
#include "Settings.h"
#include "VelkView.h"

#include <QSettings>

CArchiveController::CArchiveController(ArchiveTarget target, CVelkView& view, ISerialPort& port,
                                       CSampleDetailsPanel& details, QObject* parent)
    : QObject(parent), m_target(std::move(target)), m_view(view), m_viewAlive(&view),
      m_details(details), m_recorder(std::make_unique<CRunRecorder>(m_target, this)) {
    m_archiver = std::make_unique<CRunArchiver>(*m_recorder, view.Run(), view.m_settings, port);
    view.Run().AddObserver(this);
    {
        auto profile = OpenProfile();
        m_details.SetOperator(LoadArchiveSettings(*profile).operatorName);
    }
    const auto tellOnce = [this](const QString& message) {
        if (!m_toldFailure) {
            m_toldFailure = true;
            emit notice(message);
        }
    };
    connect(m_recorder.get(), &CRunRecorder::archiveFailed, this, tellOnce);
    // The recorder tells these once itself; the runs stay local and are sent later.
    connect(m_recorder.get(), &CRunRecorder::serverUnavailable, this, &CArchiveController::notice);
    connect(m_recorder.get(), &CRunRecorder::serverRejected, this, &CArchiveController::notice);
}

CArchiveController::~CArchiveController() {
    if (m_viewAlive) {
        m_view.Run().RemoveObserver(this);
    }
}

void CArchiveController::Open() {
    m_recorder->Open();
}

std::unique_ptr<CArchiveStore> CArchiveController::OpenLocalStore(QString& error) const {
    auto store = std::make_unique<CArchiveStore>();
    if (!store->OpenLocal(m_target.localPath)) {
        error = store->LastError();
        return nullptr;
    }
    return store;
}

void CArchiveController::OpenRun(const RunData& run) {
    LoadArchivedRun(run, m_view.Run(), *m_view.GetDocument());
    m_view.Run().ApplyControlStates();
    m_view.update();
}

void CArchiveController::OnRunStarted() {
    const SampleDetails details = m_details.Details();
    m_archiver->SetDetails(details);
    m_details.SetRunning(true);
    {
        auto profile = OpenProfile();
        ArchiveSettings settings = LoadArchiveSettings(*profile);
        settings.operatorName = details.operatorName;
        StoreArchiveSettings(*profile, settings);
    }
    m_archiver->OnRunStarted();
    QString text = tr("Recording");
    if (!details.sample.isEmpty()) {
        text += ' ' + details.sample;
    }
    if (!details.operatorName.isEmpty()) {
        text += QStringLiteral(" \u2014 ") + details.operatorName;
    }
    emit runStatus(text);
}

void CArchiveController::OnSample(int index) {
    m_archiver->OnSample(index);
}

void CArchiveController::OnRunEnded(RunEndReason reason) {
    m_archiver->OnRunEnded(reason);
    m_details.SetRunning(false);
    emit runStatus({});
}
