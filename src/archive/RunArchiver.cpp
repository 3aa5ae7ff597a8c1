// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunArchiver.h"

#include <QUuid>

#include "RunRecorder.h"
#include "SerialPort.h"
#include "VelkDoc.h"

#include <algorithm>
#include <utility>

CRunArchiver::CRunArchiver(CRunRecorder& recorder, const CRunControl& run,
                           const RunSettings& settings, const ISerialPort& port)
    : m_recorder(recorder), m_run(run), m_settings(settings), m_port(port) {}

void CRunArchiver::OnRunStarted() {
    RunInfo info;
    info.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.startedUtc = QDateTime::currentDateTimeUtc();
    CopyRunSettings(m_settings, info);
    info.port = QStringLiteral("COM%1").arg(m_settings.m_comPort + 1);
    info.device = QString::fromStdString(m_port.LastDevice());
    info.programVersion = QStringLiteral(VELK_VERSION);
    info.sample = m_details.sample;
    info.operatorName = m_details.operatorName;
    info.notes = m_details.notes;
    m_uid = info.uid;
    // The row waits for the first reading: a start that never got one is no run to keep.
    m_pending = std::move(info);
}

void CRunArchiver::OnSample(int index) {
    if (m_pending) {
        m_recorder.Start(*m_pending);
        m_pending.reset();
    }
    const std::uint16_t rawTau = m_run.m_rawTauFull[index];
    const std::uint16_t rawD = m_run.m_rawDFull[index];
    m_recorder.AppendSample(rawTau, rawD, m_run.m_dFull[index], m_run.m_tauFull[index],
                            m_run.m_ratioFull[index], static_cast<int>(m_run.m_tMsFull[index]),
                            SampleFlags(rawTau, rawD));
}

void CRunArchiver::OnRunEnded(RunEndReason reason) {
    if (m_pending) {
        m_pending.reset();
        m_uid.clear();
        ++m_failedStarts;
        return;
    }
    m_recorder.End(ArchiveEndReason(reason));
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

void LoadArchivedRun(const RunData& run, CRunControl& control, CVelkDoc& doc) {
    const int n = std::min(static_cast<int>(run.samples.size()), kCapacity);
    for (int i = 0; i < n; ++i) {
        const ArchivedSample& s = run.samples[static_cast<std::size_t>(i)];
        control.m_dFull[i] = s.d;
        control.m_tauFull[i] = s.tau;
        control.m_ratioFull[i] = s.ratio;
        control.m_rawTauFull[i] = s.rawTau;
        control.m_rawDFull[i] = s.rawD;
        control.m_tMsFull[i] = s.tMs;
        control.m_flagsFull[i] = static_cast<std::uint8_t>(s.flags);
    }
    control.m_sampleCount = n;
    // The points are the run's again, not a file's: the trackbar may thin them.
    doc.m_pointsFromFile = false;
    control.ReduceData();
}
