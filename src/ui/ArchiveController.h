// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchivedReport.h"
#include "AutoExport.h"
#include "RunArchiver.h"
#include "RunRecorder.h"
#include "VelkView.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class CArchiveStore;
class CSampleDetailsPanel;
class CVelkView;
class ISerialPort;
class QSettings;
class QTimer;

// The reference curves of a method's golden-band results: a run of store (nullptr: none can be
// read) or a data file; one that cannot be read says why.
std::vector<ReferenceCurve> ReadReferenceCurves(const Method& method, CArchiveStore* store);

// The form's side of the run archive: every run of the view goes to the recorder as it happens,
// with the details panel's sample, operator and notes; the operator is kept in the profile.
// Owned by the frame; status is a line for the status bar or title.
class CArchiveController : public QObject, private IRunObserver {
    Q_OBJECT
  public:
    CArchiveController(ArchiveTarget target, CVelkView& view, ISerialPort& port,
                       CSampleDetailsPanel& details, QObject* parent = nullptr);
    ~CArchiveController() override;

    // Starts the recorder; interruptedRunFound may follow at once.
    void Open();
    // Options > Archive...: the dialog over parent; a choice made there goes into the profile
    // (without a password) and applies from the next run.
    void EditOptions(QWidget* parent);
    // Runs from now on go to this computer and, with a connection string, to that server too. A
    // run being recorded keeps its target; the change waits for its end.
    void SetServer(const QString& conninfo);
    CRunRecorder& Recorder() { return *m_recorder; }
    const ArchiveTarget& Target() const { return m_target; }

    // A store on the local archive for this thread (the Runs window); nullptr, with error, when
    // it cannot be opened.
    std::unique_ptr<CArchiveStore> OpenLocalStore(QString& error) const;
    // Puts a run's samples back into the form, thinned with the form's current thresholds.
    void OpenRun(const RunData& run);
    // The run the form holds, for File > Report and Export: the one last recorded (its details)
    // or opened from the Runs window (its whole report); nullopt before either.
    std::optional<RunAtHand> CurrentRun() const { return m_runAtHand; }
    // The form's points are no run any more (File > New, a data file opened): no details are
    // offered for them, and the Sample panel waits for the next run's.
    void ForgetRun();
    // The archive's methods (the newest version of each); nullopt, with error, when they cannot
    // be read.
    std::optional<std::vector<Method>> Methods(QString& error) const;
    // The reference curves of a method's golden-band results: a run of the local archive or a
    // data file; one that cannot be read says why.
    std::vector<ReferenceCurve> ReadReferences(const Method& method) const;
    // The results stored with the last run, or why not; empty while none were due.
    const QString& ResultsStoreError() const { return m_resultsError; }
    // Corrects the details of the run the form holds, in the archive too, with the user's reason
    // for the audit trail; false, with error, when they could not be stored.
    bool UpdateRunDetails(const SampleDetails& details, const QString& reason, QString& error);
    // For a run the archive holds: its uid, fingerprint and signatures on a report's page, and
    // a report or export of it (action, the file written) logged with the file's SHA-256.
    // False, with error, when the archive could not be read or written.
    bool AddRunRecords(ReportModel& report, QString& error);
    bool LogIssued(const char* action, const QString& path, QString& error);
    // Writes the automatic export files still waiting (a folder that could not be written);
    // a timer calls it while any wait.
    void RetryExports();
    std::size_t PendingExports() const { return m_exporter.Pending(); }

  signals:
    // Opening the archive found this run without an end (now marked interrupted).
    void interruptedRunFound(qint64 localRunId);
    // "Recording batch 7 — Dana" while a run goes; empty when it ends.
    void runStatus(const QString& text);
    // Once per session: a message the user must see (server unreachable, archive failing).
    void notice(const QString& text);
    // A run ended without a single reading; it was not archived.
    void failedStart(const QString& text);
    // An automatic export file could not be written (it is tried again later), or the run could
    // not be read for it. For the status bar: the run itself is archived all the same.
    void exportWarning(const QString& text);

  private:
    // A recorder and archiver for m_target, their news passed on; the old ones commit and go.
    void MakeRecorder();
    void OnRunStarted() override;
    void OnSample(const RunSample& sample) override;
    void OnRunEnded(const RunEnd& end) override;
    // The profile's automatic export of the run of that uid, once the recorder has committed
    // its end (looked for again a second later, a few times, without waiting on the recorder).
    void AutoExportRun(const QString& uid, int attempt);
    void ReportExport(const std::vector<std::string>& warnings);

    ArchiveTarget m_target;
    CVelkView& m_view;
    // The frame may delete the form first; then there is no observer left to remove.
    QPointer<CVelkView> m_viewAlive;
    CSampleDetailsPanel& m_details;
    ISerialPort& m_port;
    std::optional<QString> m_pendingServer; // chosen during a run, applied at its end
    std::unique_ptr<CRunRecorder> m_recorder;
    std::unique_ptr<CRunArchiver> m_archiver;
    // The run's method results over every sample it took, kept with the run.
    void StoreRunResults(const Method& method, const QString& runUid,
                         const RunTemperature& temperature);

    bool m_toldFailure = false;
    QString m_resultsError;
    std::optional<RunAtHand> m_runAtHand;
    CAutoExporter m_exporter;
    QTimer* m_exportRetry = nullptr;
};
