#include "RunArchiver.h"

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
    info.startedUtc = QDateTime::currentDateTimeUtc();
    info.head = m_settings.m_head;
    info.tauRange = m_settings.m_tauRange;
    info.dRange = m_settings.m_dRange;
    info.t0 = m_settings.m_t0;
    info.t1 = m_settings.m_t1;
    info.t2 = m_settings.m_t2;
    info.dThreshold = m_settings.m_dThreshold;
    info.tauThreshold = m_settings.m_tauThreshold;
    info.port = QStringLiteral("COM%1").arg(m_settings.m_comPort + 1);
    info.device = QString::fromStdString(m_port.LastDevice());
    info.programVersion = QStringLiteral(VELK_VERSION);
    info.sample = m_details.sample;
    info.operatorName = m_details.operatorName;
    info.notes = m_details.notes;
    m_recorder.Start(info);
}

void CRunArchiver::OnSample(int index) {
    const std::uint16_t rawTau = m_run.m_rawTauFull[index];
    const std::uint16_t rawD = m_run.m_rawDFull[index];
    m_recorder.AppendSample(rawTau, rawD, m_run.m_dFull[index], m_run.m_tauFull[index],
                            m_run.m_ratioFull[index], static_cast<int>(m_run.m_tMsFull[index]),
                            SampleFlags(rawTau, rawD));
}

void CRunArchiver::OnRunEnded(RunEndReason reason) {
    m_recorder.End(ArchiveEndReason(reason));
}

namespace {
// Run control's end reasons and the archive's; the archive adds interrupted, which no running
// program can report.
constexpr std::pair<RunEndReason, EndReason> kEndReasons[] = {
    {RunEndReason::Time, EndReason::Time},
    {RunEndReason::Stopped, EndReason::Stopped},
    {RunEndReason::Capacity, EndReason::Capacity},
    {RunEndReason::InstrumentLost, EndReason::InstrumentLost},
};
} // namespace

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
    }
    control.m_sampleCount = n;
    // The points are the run's again, not a file's: the trackbar may thin them.
    doc.m_pointsFromFile = false;
    control.ReduceData();
}
