// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveController.h"

#include "ArchiveOptionsDlg.h"
#include "ArchiveStore.h"
#include "AutoExportProfile.h"
#include "Prompts.h"
#include "RunExchange.h"
#include "SampleDetails.h"
#include "Session.h"
#include "Settings.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <algorithm>

CArchiveController::CArchiveController(ArchiveTarget target, CVelkView& view, ISerialPort& port,
                                       CSampleDetailsPanel& details, QObject* parent)
    : QObject(parent), m_target(std::move(target)), m_view(view), m_viewAlive(&view),
      m_details(details), m_port(port),
      // Beside the archive the files are made from, so another profile's archive keeps its own.
      m_exporter(
          [this](const std::string& uid, bool& gone, std::string& error) {
              QString why;
              const auto store = OpenLocalStore(why);
              gone = false;
              error = why.toStdString();
              return store ? LoadExportRun(*store, uid, gone, error) : std::nullopt;
          },
          (QFileInfo(m_target.localPath).absolutePath() + QStringLiteral("/pending-exports.json"))
              .toStdString()) {
    MakeRecorder();
    view.Run().AddObserver(this);
    {
        auto profile = OpenProfile();
        m_details.SetOperator(LoadArchiveSettings(*profile).operatorName);
    }
}

void CArchiveController::MakeRecorder() {
    m_archiver.reset();
    // The old recorder commits what it holds; what the server lacks waits in the outbox, which
    // the next recorder with a server sends.
    m_recorder.reset();
    m_recorder = std::make_unique<CRunRecorder>(m_target, this);
    m_archiver = std::make_unique<CRunArchiver>(*m_recorder, m_view.m_settings, m_port);
    // Where the run's temperature comes from is run control's to say; without it a run read
    // from a thermometer was filed as having none.
    m_archiver->SetRunControl(&m_view.Run());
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
    connect(m_recorder.get(), &CRunRecorder::interruptedRunFound, this,
            &CArchiveController::interruptedRunFound);
    connect(
        m_recorder.get(), &CRunRecorder::resultsNotStored, this, [this](const QString& message) {
            m_resultsError = message;
            emit notice(
                tr("The run's method results could not be stored in the archive: %1").arg(message));
        });
}

void CArchiveController::EditOptions(QWidget* parent) {
    CArchiveOptionsDlg dlg(parent);
    dlg.m_serverConninfo = m_pendingServer.value_or(m_target.serverConninfo);
    AutoExportSettings exports;
    {
        auto profile = OpenProfile();
        exports = LoadAutoExportSettings(*profile);
    }
    const auto has = [&](ExportFormat f) {
        return std::find(exports.formats.begin(), exports.formats.end(), f) !=
               exports.formats.end();
    };
    dlg.m_exportFolder = QString::fromStdString(exports.folder);
    dlg.m_exportJson = has(ExportFormat::Json);
    dlg.m_exportLims = has(ExportFormat::LimsCsv);
    dlg.m_exportPattern = QString::fromStdString(exports.pattern);
    if (dlg.DoModal() != IDOK) {
        return;
    }
    {
        auto profile = OpenProfile();
        ArchiveSettings settings = LoadArchiveSettings(*profile);
        settings.serverConninfo = dlg.m_serverConninfo;
        StoreArchiveSettings(*profile, settings);
        exports.folder = dlg.m_exportFolder.toStdString();
        exports.formats.clear();
        if (dlg.m_exportJson) {
            exports.formats.push_back(ExportFormat::Json);
        }
        if (dlg.m_exportLims) {
            exports.formats.push_back(ExportFormat::LimsCsv);
        }
        exports.pattern = dlg.m_exportPattern.isEmpty() ? std::string(kDefaultExportPattern)
                                                        : dlg.m_exportPattern.toStdString();
        StoreAutoExportSettings(*profile, exports);
    }
    SetServer(dlg.m_serverConninfo);
}

void CArchiveController::SetServer(const QString& conninfo) {
    if (m_view.IsMeasuring()) {
        m_pendingServer = conninfo;
        return;
    }
    m_pendingServer.reset();
    if (conninfo == m_target.serverConninfo) {
        return;
    }
    m_target.serverConninfo = conninfo;
    // A new server may fail in its own way: the user hears of it once more.
    m_toldFailure = false;
    MakeRecorder();
    m_recorder->Open();
}

CArchiveController::~CArchiveController() {
    if (m_viewAlive) {
        m_view.Run().RemoveObserver(this);
    }
}

void CArchiveController::Open() {
    m_recorder->Open();
    if (!m_exporter.LoadProblem().empty()) {
        emit exportWarning(QString::fromStdString(m_exporter.LoadProblem()));
    }
    // Files an earlier session could not write: tried once the window is up, then as usual.
    if (m_exporter.Pending() > 0) {
        QTimer::singleShot(0, this, &CArchiveController::RetryExports);
    }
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
    LoadArchivedRun(run, m_view.Run());
    ReportModel report = ArchivedRunReport(run);
    m_runAtHand = RunAtHand{report.sample, report.operatorName, report.notes, std::move(report),
                            run.summary.info.uid};
    const RunInfo& info = run.summary.info;
    m_details.ShowOpenedRun({info.sample, info.operatorName, info.notes});
    m_view.Run().ApplyControlStates();
    m_view.update();
}

void CArchiveController::ForgetRun() {
    m_runAtHand.reset();
    m_details.ClearSample();
}

bool CArchiveController::UpdateRunDetails(const SampleDetails& details, const QString& reason,
                                          QString& error) {
    if (!m_runAtHand) {
        return true;
    }
    RunAtHand& run = *m_runAtHand;
    run.sample = details.sample.toStdString();
    run.operatorName = details.operatorName.toStdString();
    run.notes = details.notes.toStdString();
    if (run.archived) {
        run.archived->sample = run.sample;
        run.archived->operatorName = run.operatorName;
        run.archived->notes = run.notes;
        // An opened run's details are in the panel; they stay its own.
        m_details.SetDetails(details);
    }
    if (run.uid.isEmpty()) {
        return true;
    }
    const auto store = OpenLocalStore(error);
    if (store) {
        // The lab server's copy gets the correction through the outbox, now or once it answers.
        store->SetServerCopy(!m_target.serverConninfo.isEmpty());
    }
    // The recorder commits about once a second: a run that just ended may not be there yet.
    if (store && !store->FindRunByUid(run.uid)) {
        m_recorder->Flush();
    }
    if (!store || !store->UpdateRunDetails(run.uid, details.sample, details.operatorName,
                                           details.notes, {SessionUser(), reason})) {
        if (store) {
            error = store->LastError();
        }
        return false;
    }
    return true;
}

bool CArchiveController::AddRunRecords(ReportModel& report, QString& error) {
    if (!m_runAtHand || m_runAtHand->uid.isEmpty()) {
        return true;
    }
    const auto store = OpenLocalStore(error);
    if (store && !store->FindRunByUid(m_runAtHand->uid)) {
        m_recorder->Flush();
    }
    const std::optional<qint64> id = store ? store->FindRunByUid(m_runAtHand->uid) : std::nullopt;
    const std::optional<RunRecords> records = id ? store->LoadRunRecords(*id) : std::nullopt;
    if (!records) {
        if (store) {
            error = store->LastError();
        }
        return false;
    }
    ::AddRunRecords(report, *records);
    return true;
}

bool CArchiveController::LogIssued(const char* action, const QString& path, QString& error) {
    if (!m_runAtHand || m_runAtHand->uid.isEmpty()) {
        return true;
    }
    const std::optional<QString> sha256 = FileSha256(path);
    const auto store = OpenLocalStore(error);
    const std::optional<qint64> id = store ? store->FindRunByUid(m_runAtHand->uid) : std::nullopt;
    if (!sha256 || !id || !store->LogIssued(*id, action, path, *sha256, SessionUser())) {
        if (store) {
            error = store->LastError();
        }
        return false;
    }
    return true;
}

void CArchiveController::OnRunStarted() {
    // An opened run's details are its own, not the new run's.
    if (m_details.ShowsOpenedRun()) {
        m_details.ClearSample();
    }
    const SampleDetails details = m_details.Details();
    m_archiver->SetDetails(details);
    m_runAtHand = RunAtHand{details.sample.toStdString(),
                            details.operatorName.toStdString(),
                            details.notes.toStdString(),
                            std::nullopt,
                            {}};
    m_details.SetRunning(true);
    {
        auto profile = OpenProfile();
        ArchiveSettings settings = LoadArchiveSettings(*profile);
        settings.operatorName = details.operatorName;
        StoreArchiveSettings(*profile, settings);
    }
    // The run names the method (and version) it is taken by.
    if (const Method* method = m_view.ChosenMethod()) {
        m_archiver->SetMethod(QString::fromStdString(method->uid), method->version);
    } else {
        m_archiver->SetMethod({}, std::nullopt);
    }
    m_archiver->OnRunStarted();
    m_runAtHand->uid = m_archiver->RunUid();
    QString text = tr("Recording");
    if (!details.sample.isEmpty()) {
        text += ' ' + details.sample;
    }
    if (!details.operatorName.isEmpty()) {
        text += QStringLiteral(" \u2014 ") + details.operatorName;
    }
    emit runStatus(text);
}

void CArchiveController::OnSample(const RunSample& sample) {
    m_archiver->OnSample(sample);
}

void CArchiveController::OnRunEnded(const RunEnd& end) {
    const int failedBefore = m_archiver->FailedStarts();
    m_archiver->OnRunEnded(end);
    m_resultsError.clear();
    if (const Method* method = m_view.ChosenMethod();
        method && m_archiver->FailedStarts() == failedBefore && m_runAtHand) {
        // What the panel shows is what is filed: one evaluation, made with the run's end.
        // The recorder's thread files it after the run's rows.
        if (const std::optional<MethodResults> results = m_view.FiledResults()) {
            m_recorder->StoreResults(m_runAtHand->uid, *method, *results, SessionUser());
        }
    }
    m_details.SetRunning(false);
    // The next run is of another sample until the operator says otherwise.
    m_details.ClearSample();
    if (m_archiver->FailedStarts() != failedBefore) {
        m_runAtHand.reset();
        emit failedStart(tr("Start failed: no reading came from the instrument, so nothing was "
                            "archived"));
    }
    emit runStatus({});
    if (m_runAtHand && !m_runAtHand->uid.isEmpty() && m_archiver->FailedStarts() == failedBefore) {
        // Off the observer: run control finishes telling the others first.
        QTimer::singleShot(0, this, [this, uid = m_runAtHand->uid] { AutoExportRun(uid, 0); });
    }
    if (m_pendingServer) {
        // After run control has told every observer: the archiver is not replaced under it.
        QTimer::singleShot(0, this, [this] {
            if (m_pendingServer) {
                SetServer(*m_pendingServer);
            }
        });
    }
}

std::optional<std::vector<Method>> CArchiveController::Methods(QString& error) const {
    const std::unique_ptr<CArchiveStore> store = OpenLocalStore(error);
    if (!store) {
        return std::nullopt;
    }
    std::optional<std::vector<Method>> methods = store->ListMethods();
    if (!methods) {
        error = store->LastError();
    }
    return methods;
}

std::vector<ReferenceCurve> ReadReferenceCurves(const Method& method, CArchiveStore* store) {
    std::vector<ReferenceCurve> curves;
    for (const ResultDefinition& r : method.results) {
        if (r.type != ResultType::GoldenBand ||
            std::any_of(curves.begin(), curves.end(),
                        [&r](const ReferenceCurve& c) { return c.source == r.reference; })) {
            continue;
        }
        ReferenceCurve curve;
        curve.source = r.reference;
        if (r.reference.run) {
            const std::optional<RunData> run =
                store ? store->LoadRun(*r.reference.run) : std::nullopt;
            if (run) {
                for (const ArchivedSample& s : run->samples) {
                    curve.d.push_back(s.d);
                    curve.tau.push_back(s.tau);
                    curve.flags.push_back(static_cast<std::uint8_t>(s.flags));
                }
            } else {
                curve.error = store && !store->LastError().isEmpty()
                                  ? store->LastError().toStdString()
                                  : "the archive has no such run";
            }
        } else {
            CVelkDoc doc;
            std::string error;
            if (doc.OnOpenDocument(r.reference.file, &error)) {
                curve.d.assign(doc.m_d, doc.m_d + doc.m_count);
                curve.tau.assign(doc.m_tau, doc.m_tau + doc.m_count);
                curve.flags.assign(doc.m_flags, doc.m_flags + doc.m_count);
            } else {
                curve.error = error.empty() ? r.reference.file + " cannot be read" : error;
            }
        }
        curves.push_back(std::move(curve));
    }
    return curves;
}

std::vector<ReferenceCurve> CArchiveController::ReadReferences(const Method& method) const {
    QString error;
    const std::unique_ptr<CArchiveStore> store = OpenLocalStore(error);
    return ReadReferenceCurves(method, store.get());
}

void CArchiveController::AutoExportRun(const QString& uid, int attempt) {
    AutoExportSettings settings;
    {
        auto profile = OpenProfile();
        settings = LoadAutoExportSettings(*profile);
    }
    if (settings.folder.empty()) {
        return;
    }
    QString error;
    const auto store = OpenLocalStore(error);
    std::optional<qint64> id;
    std::optional<RunSummary> run;
    if (store) {
        id = store->FindRunByUid(uid);
        run = id ? store->FindRun(*id) : std::nullopt;
        error = store->LastError();
    }
    // The recorder commits about once a second: the run's end, and the method's results that
    // follow it, may not be there yet.
    if (store && (!run || !run->endedUtc || (!run->info.methodUid.isEmpty() && !run->resultsUtc))) {
        constexpr int kAttempts = 30;
        if (attempt < kAttempts) {
            QTimer::singleShot(1000, this,
                               [this, uid, attempt] { AutoExportRun(uid, attempt + 1); });
            return;
        }
        error = tr("its end or its results are not in the archive yet");
    }
    std::optional<RunDocument> document;
    if (store && id && error.isEmpty()) {
        document = LoadRunDocument(*store, *id, error);
    }
    if (!document) {
        emit exportWarning(tr("The run could not be exported automatically: %1").arg(error));
        return;
    }
    ReportExport(m_exporter.Export(settings, *document, *id));
}

void CArchiveController::RetryExports() {
    ReportExport(m_exporter.Retry());
}

void CArchiveController::ReportExport(const std::vector<std::string>& warnings) {
    const std::size_t pending = m_exporter.Pending();
    for (const std::string& warning : warnings) {
        emit exportWarning(
            QString::fromStdString(warning) +
            (pending == 0
                 ? QString()
                 : tr(" %1 automatic export file(s) pending, tried again later.").arg(pending)));
    }
    if (m_exporter.Pending() == 0) {
        if (m_exportRetry != nullptr) {
            m_exportRetry->stop();
        }
        return;
    }
    if (m_exportRetry == nullptr) {
        m_exportRetry = new QTimer(this);
        // A drive that comes back within a minute or so is used; no faster, so a folder that
        // stays away costs nothing noticeable.
        m_exportRetry->setInterval(60000);
        connect(m_exportRetry, &QTimer::timeout, this, &CArchiveController::RetryExports);
    }
    if (!m_exportRetry->isActive()) {
        m_exportRetry->start();
    }
}
