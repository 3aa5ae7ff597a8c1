// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunArchiver.h"

#include <QUuid>

#include "ArchivedReport.h"
#include "RunRecorder.h"
#include "SerialPort.h"
#include "VelkDoc.h"
#include "VelkVersion.h"

#include <algorithm>
#include <cmath>
#include <utility>

CRunArchiver::CRunArchiver(CRunRecorder& recorder, const RunSettings& settings,
                           const ISerialPort& port)
    : m_recorder(recorder), m_settings(settings), m_port(port) {}

void CRunArchiver::OnRunStarted() {
    RunInfo info;
    info.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.startedUtc = QDateTime::currentDateTimeUtc();
    m_startedUtc = info.startedUtc;
    CopyRunSettings(m_settings, info);
    info.port = QStringLiteral("COM%1").arg(m_settings.m_comPort + 1);
    info.device = QString::fromStdString(m_port.LastDevice());
    info.programVersion = QStringLiteral(VELK_VERSION);
    info.sample = m_details.sample;
    info.operatorName = m_details.operatorName;
    info.notes = m_details.notes;
    info.methodUid = m_methodUid;
    info.methodVersion = m_methodVersion;
    const RunTemperature temp = m_run != nullptr ? m_run->RunningTemperature() : RunTemperature{};
    info.tempSource = QString::fromLatin1(
        m_run != nullptr ? TempSourceWord(temp.source)
                         : TempSourceWord(std::isnan(m_settings.m_tempTypedC) ? TempSource::None
                                                                              : TempSource::Typed));
    info.tempWaitSkipped = temp.waitSkipped;
    // A tolerance around no set-point judges nothing.
    if (std::isnan(info.tempSetC)) {
        info.tempTolK = std::nan("");
    }
    m_uid = info.uid;
    // The row waits for the first reading: a start that never got one is no run to keep.
    m_pending = std::move(info);
}

void CRunArchiver::OnSample(const RunSample& s) {
    if (m_pending) {
        m_recorder.Start(*m_pending);
        m_pending.reset();
    }
    m_recorder.AppendSample(s.rawTau, s.rawD, s.d, s.tau, s.ratio, static_cast<int>(s.tMs),
                            SampleFlags(s.rawTau, s.rawD) | (s.flags & kTempOutOfTolerance),
                            s.tempC);
}

void CRunArchiver::OnRunEnded(const RunEnd& end) {
    if (m_pending) {
        m_pending.reset();
        m_uid.clear();
        ++m_failedStarts;
        return;
    }
    // The end run control stamped, on the clock the samples' times are on; the wall clock now
    // may be later by whatever ran before this observer.
    m_recorder.End(ArchiveEndReason(end.reason), m_startedUtc.addMSecs(end.lengthMs));
}

namespace {
template <typename T> struct SettingField {
    T RunSettings::*settings;
    T RunInfo::*info;
};
constexpr SettingField<int> kIndexFields[] = {
    {&RunSettings::m_head, &RunInfo::head},
    {&RunSettings::m_tauRange, &RunInfo::tauRange},
    {&RunSettings::m_dRange, &RunInfo::dRange},
};
constexpr SettingField<double> kNumberFields[] = {
    {&RunSettings::m_t0, &RunInfo::t0},
    {&RunSettings::m_t1, &RunInfo::t1},
    {&RunSettings::m_t2, &RunInfo::t2},
    {&RunSettings::m_dThreshold, &RunInfo::dThreshold},
    {&RunSettings::m_tauThreshold, &RunInfo::tauThreshold},
    {&RunSettings::m_tempSetC, &RunInfo::tempSetC},
    {&RunSettings::m_tempTolK, &RunInfo::tempTolK},
};

// Run control's end reasons and the archive's; the archive adds interrupted, which no running
// program can report.
constexpr std::pair<RunEndReason, EndReason> kEndReasons[] = {
    {RunEndReason::Time, EndReason::Time},
    {RunEndReason::Stopped, EndReason::Stopped},
    {RunEndReason::Capacity, EndReason::Capacity},
    {RunEndReason::InstrumentLost, EndReason::InstrumentLost},
};
} // namespace

void CopyRunSettings(const RunSettings& settings, RunInfo& info) {
    for (const auto& f : kIndexFields) {
        info.*f.info = settings.*f.settings;
    }
    for (const auto& f : kNumberFields) {
        info.*f.info = settings.*f.settings;
    }
}

void CopyRunSettings(const RunInfo& info, RunSettings& settings) {
    for (const auto& f : kIndexFields) {
        settings.*f.settings = info.*f.info;
    }
    for (const auto& f : kNumberFields) {
        settings.*f.settings = info.*f.info;
    }
}

EndReason ArchiveEndReason(RunEndReason reason) {
    for (const auto& [run, archive] : kEndReasons) {
        if (run == reason) {
            return archive;
        }
    }
    return EndReason::Stopped;
}

std::optional<RunEndReason> RunEndReasonOf(EndReason reason) {
    for (const auto& [run, archive] : kEndReasons) {
        if (archive == reason) {
            return run;
        }
    }
    return std::nullopt;
}

std::vector<RunSample> RunSamplesOf(const RunData& run) {
    std::vector<RunSample> samples;
    samples.reserve(run.samples.size());
    for (const ArchivedSample& a : run.samples) {
        RunSample& s = samples.emplace_back();
        s.index = a.idx;
        s.tMs = a.tMs;
        s.rawTau = a.rawTau;
        s.rawD = a.rawD;
        s.d = a.d;
        s.tau = a.tau;
        s.ratio = a.ratio;
        s.flags = static_cast<std::uint8_t>(a.flags);
        s.tempC = a.tempC;
    }
    return samples;
}

bool LoadArchivedRun(const RunData& run, CRunControl& control) {
    return control.LoadRun(RunSamplesOf(run), ArchivedRunProblems(run));
}
