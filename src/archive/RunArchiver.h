// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveTypes.h"
#include "RunControl.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

class CRunRecorder;
class ISerialPort;

// What the operator tells about a run: stored with it, shown while it goes.
struct SampleDetails {
    QString sample;
    QString operatorName;
    QString notes;
};

// Feeds a run control's run into a recorder as it happens: the run row at Start, each sample
// with its raw words and time since Start, the end with its reason. The form and velk-record
// both archive through it, so a run is stored the same way wherever it was recorded.
class CRunArchiver : public IRunObserver {
  public:
    CRunArchiver(CRunRecorder& recorder, const RunSettings& settings, const ISerialPort& port);

    void SetDetails(const SampleDetails& details) { m_details = details; }
    // The run control whose runs are archived: where each run's temperature comes from and
    // whether its wait was cut short. Without it a run's temperature plan is the settings'.
    void SetRunControl(const CRunControl* run) { m_run = run; }
    const SampleDetails& Details() const { return m_details; }
    // The QC method the next runs are taken by, stored with each run; empty uid: none.
    void SetMethod(const QString& uid, std::optional<int> version) {
        m_methodUid = uid;
        m_methodVersion = version;
    }

    void OnRunStarted() override;
    void OnSample(const RunSample& sample) override;
    void OnRunEnded(const RunEnd& end) override;

    // The archive's uid of the run last started; empty when it got no reading.
    const QString& RunUid() const { return m_uid; }
    // Runs that ended without a single reading: not archived, only counted here.
    int FailedStarts() const { return m_failedStarts; }

  private:
    CRunRecorder& m_recorder;
    const RunSettings& m_settings;
    const ISerialPort& m_port;
    const CRunControl* m_run = nullptr;
    SampleDetails m_details;
    QString m_methodUid;
    std::optional<int> m_methodVersion;
    QDateTime m_startedUtc;           // the run row's start, which the end is counted from
    std::optional<RunInfo> m_pending; // started, no reading yet
    QString m_uid;
    int m_failedStarts = 0;
};

// The run settings a run row keeps, copied both ways through one list of fields: into the row
// at Start, and back for a report of the run (D% and the port are not among them).
void CopyRunSettings(const RunSettings& settings, RunInfo& info);
void CopyRunSettings(const RunInfo& info, RunSettings& settings);

// The archive's end reason for run control's, and back: nullopt for interrupted.
EndReason ArchiveEndReason(RunEndReason reason);
std::optional<RunEndReason> RunEndReasonOf(EndReason reason);

// An archived run's samples as run control holds them.
std::vector<RunSample> RunSamplesOf(const RunData& run);
// Puts an archived run's samples back into run control (CRunControl::LoadRun); false while a
// run is going.
bool LoadArchivedRun(const RunData& run, CRunControl& control);
