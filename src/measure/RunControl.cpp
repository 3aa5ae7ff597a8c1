// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControl.h"

#include "Clock.h"
#include "Protocol.h"
#include "Reduction.h"
#include "SerialPort.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

std::int64_t EndClock(double t0, double t1, double t2, std::int64_t clock) {
    // The order of the sum is fixed: the truncation of the last step depends on it.
    double end = 2.0 * t1;
    end = end + t0;
    end = end + t2;
    end = end * 60.0;
    end = end + 5.0;
    end = end * 1000.0;
    end = end + static_cast<double>(clock);
    if (std::isnan(end)) {
        return clock;
    }
    // Far beyond any uptime, and room left to subtract a start from it.
    constexpr std::int64_t kLimit = std::int64_t{1} << 62;
    if (end >= static_cast<double>(kLimit)) {
        return kLimit;
    }
    if (end <= -static_cast<double>(kLimit)) {
        return -kLimit;
    }
    return static_cast<std::int64_t>(end);
}

CRunControl::CRunControl(CVelkDoc& doc, ISerialPort& port, RunSettings& settings, IRunView& view,
                         IRunClock* clock)
    : m_doc(doc), m_port(port), m_settings(settings), m_view(view), m_clock(clock) {
    m_samples.reserve(kCapacity);
}

void CRunControl::SetState(RunState state) {
    m_state = state;
    m_view.RunStateChanged();
}

std::int64_t CRunControl::NowMs() const {
    return m_clock != nullptr ? m_clock->NowMs() : ClockMs();
}

void CRunControl::OnConnect() {
    if (IsConnected()) {
        return;
    }
    if (!ConnectInstrument()) {
        return;
    }
    StartIdleTicks();
}

void CRunControl::StartIdleTicks() {
    SetState(RunState::Idle);
    m_timerRunning = m_view.SetTimer(kTimerId, kTickMs);
    if (!m_timerRunning) {
        m_view.ShowMessage(kMsgCantStartTimer, {});
        return;
    }
    ApplyControlStates();
}

bool CRunControl::ConnectInstrument() {
    m_view.BeginWaitCursor();
    const ConnectOutcome outcome = OpenAndHandshake();
    m_view.EndWaitCursor();
    return TakeConnectResult(outcome);
}

ConnectOutcome CRunControl::OpenAndHandshake() {
    ConnectOutcome outcome;
    if (!m_port.Open(m_settings.m_comPort, kInstrumentLine)) {
        outcome.failure = ConnectFailure::PortOpen;
        outcome.openDetail = PortFailureDetail(m_port);
        return outcome;
    }
    if (!ConnectHandshake(m_port)) {
        // Left open, the port would stay held and every later Connect would fail to open it.
        m_port.Close();
        outcome.failure = ConnectFailure::Handshake;
        return outcome;
    }
    outcome.device = m_port.LastDevice();
    return outcome;
}

bool CRunControl::TakeConnectResult(const ConnectOutcome& outcome) {
    m_connectFailure = outcome.failure;
    const bool connected = outcome.failure == ConnectFailure::None;
    m_device = connected ? outcome.device : std::string();
    m_state = connected ? RunState::Idle : RunState::Disconnected;
    m_instrumentLost = m_instrumentLost && !connected;
    if (outcome.failure == ConnectFailure::PortOpen) {
        m_view.ShowMessage(kMsgCantOpenPort, outcome.openDetail);
    } else if (outcome.failure == ConnectFailure::Handshake) {
        m_view.ShowMessage(kMsgCommError, {});
    }
    return connected;
}

void CRunControl::OnStart() {
    // Only a connected, idle form has Start enabled; anything else is a stray call.
    if (m_state != RunState::Idle) {
        return;
    }
    // A rejected field has shown its message; starting anyway would run with the rejected value,
    // and writing the members back would wipe the operator's other edits.
    if (!m_view.ReadForm()) {
        return;
    }
    // The run replaces the document's points: unsaved ones are the operator's to keep first.
    if (!m_view.SaveModifiedBeforeStart()) {
        return;
    }
    m_view.WriteForm();
    m_view.EnableStart(false);
    m_view.EnableStop(true);
    m_view.EnableTrackbar(false);
    RunTemperature plan;
    plan.setC = m_settings.m_tempSetC;
    plan.tolK = m_settings.m_tempTolK;
    if (m_settings.m_tempWaitS > 0.0 && plan.HasTolerance() && m_thermometer != nullptr &&
        m_thermometer->IsOpen()) {
        m_waitingForTemp = true;
        m_steadySince.reset();
        m_waitRemainingMs = static_cast<std::int64_t>(m_settings.m_tempWaitS * 1000.0);
        m_view.TemperatureWait(m_waitRemainingMs, false);
        ApplyControlStates();
        return;
    }
    if (AwaitFirstReading()) {
        return;
    }
    BeginRun(false);
}

bool CRunControl::AwaitFirstReading() {
    if (m_thermometer == nullptr || !m_thermometer->IsOpen() || m_thermometer->HungUp() ||
        m_thermometer->Silent()) {
        return false;
    }
    const std::int64_t now = NowMs();
    if (m_thermometer->Current(now)) {
        return false;
    }
    // Sends the first query when none has gone out yet.
    m_thermometer->Poll(now);
    if (!m_thermometer->AwaitingAnswer()) {
        return false;
    }
    m_waitingForTemp = true;
    m_firstReadingUntil = now + m_thermometer->Settings().timeoutMs;
    ApplyControlStates();
    return true;
}

bool CRunControl::StartNow() {
    if (!m_waitingForTemp) {
        return false;
    }
    // Only a wait for a steady temperature is one the run records as skipped.
    const bool skipped = !m_firstReadingUntil;
    EndTemperatureWait();
    BeginRun(skipped);
    return true;
}

void CRunControl::EndTemperatureWait() {
    m_waitingForTemp = false;
    m_firstReadingUntil.reset();
    m_steadySince.reset();
}

std::optional<double> CRunControl::CurrentTemperature() const {
    if (m_thermometer != nullptr && m_thermometer->IsOpen()) {
        return m_thermometer->Current(NowMs());
    }
    if (!std::isnan(m_settings.m_tempTypedC)) {
        return m_settings.m_tempTypedC;
    }
    return std::nullopt;
}

TempSource CRunControl::CurrentTempSource() const {
    if (m_thermometer != nullptr && m_thermometer->IsOpen()) {
        return TempSource::Probe;
    }
    return std::isnan(m_settings.m_tempTypedC) ? TempSource::None : TempSource::Typed;
}

void CRunControl::PollTemperature(std::int64_t now) {
    if (m_thermometer == nullptr) {
        return;
    }
    m_thermometer->Poll(now);
    for (const ThermometerNote& note : m_thermometer->TakeNotes()) {
        m_view.ThermometerNoted(note);
    }
    if (!m_waitingForTemp) {
        return;
    }
    if (m_firstReadingUntil) {
        if (!m_thermometer->Current(now) && m_thermometer->AwaitingAnswer() &&
            now < *m_firstReadingUntil) {
            return;
        }
        EndTemperatureWait();
        BeginRun(false);
        return;
    }
    RunTemperature tolerance;
    tolerance.setC = m_settings.m_tempSetC;
    tolerance.tolK = m_settings.m_tempTolK;
    const std::optional<double> t = m_thermometer->Current(now);
    const bool inside = t && !tolerance.OutOfTolerance(*t);
    const auto waitMs = static_cast<std::int64_t>(m_settings.m_tempWaitS * 1000.0);
    if (!inside) {
        m_steadySince.reset();
        m_waitRemainingMs = waitMs;
        m_view.TemperatureWait(waitMs, false);
        return;
    }
    if (!m_steadySince) {
        m_steadySince = now;
    }
    m_waitRemainingMs = waitMs - (now - *m_steadySince);
    if (m_waitRemainingMs > 0) {
        m_view.TemperatureWait(m_waitRemainingMs, true);
        return;
    }
    EndTemperatureWait();
    BeginRun(false);
}

void CRunControl::BeginRun(bool waitSkipped) {
    m_startClock = NowMs();
    m_endClock = EndClock(m_settings.m_t0, m_settings.m_t1, m_settings.m_t2, NowMs());
    m_samples.clear();
    ++m_samplesReplaced;
    m_lastReadingClock = m_startClock;
    m_running = RunEnd{};
    m_running.temp.source = CurrentTempSource();
    m_running.temp.setC = m_settings.m_tempSetC;
    m_running.temp.tolK = m_settings.m_tempTolK;
    m_running.temp.waitSkipped = waitSkipped;
    m_doc.SetModifiedFlag(true);
    m_doc.m_count = 0;
    m_doc.m_pointsFromFile = false;

    const std::int64_t span = m_endClock - m_startClock;
    m_view.SetProgressRange(0, static_cast<int>(std::clamp<std::int64_t>(span, 0, INT_MAX)));
    m_view.SetProgressPos(0);
    m_view.Invalidate();

    m_port.DiscardInput();
    SendTrigger(m_port);
    m_waitSince = NowMs();
    m_waitingBytes = 0;
    SetState(RunState::Measuring);
    for (IRunObserver* observer : m_observers) {
        observer->OnRunStarted();
    }
}

void CRunControl::SendFreshTrigger() {
    m_port.DiscardInput();
    SendTrigger(m_port);
    m_waitSince = NowMs();
    m_waitingBytes = 0;
}

void CRunControl::OnTimer() {
    PollTemperature(NowMs());
    if (!IsMeasuring()) {
        // A line that hung up between runs would let Start record an empty run.
        if (IsConnected() && m_port.IsHungUp()) {
            LoseInstrument();
        }
        return;
    }
    const std::int64_t now = NowMs();
    const bool full = SampleCount() >= kCapacity;
    if (now >= m_endClock || full) {
        EndRun(full ? RunEndReason::Capacity : RunEndReason::Time);
        return;
    }
    // Nothing more can come over a line that has hung up.
    if (m_port.IsHungUp()) {
        EndRun(RunEndReason::InstrumentLost);
        LoseInstrument();
        return;
    }
    const int waiting = std::max(m_port.BytesWaiting(), 0);
    if (waiting != kReadingBytes) {
        // A reading that cannot complete any more would otherwise stall the run for good: drop
        // what came and ask again. Too many bytes can never shrink back to four.
        if (waiting > kReadingBytes) {
            SendFreshTrigger();
            return;
        }
        if (waiting > 0 && m_waitingBytes == 0) {
            m_waitSince = now;
        }
        m_waitingBytes = waiting;
        if (now - m_waitSince > kReadingTimeoutMs) {
            SendFreshTrigger();
        }
        return;
    }

    const RawReading reading = ReadReading(m_port);
    SendTrigger(m_port);
    m_waitSince = NowMs();
    m_waitingBytes = 0;
    m_view.SetProgressPos(
        static_cast<int>(std::clamp<std::int64_t>(NowMs() - m_startClock, 0, INT_MAX)));

    const Sample s = ConvertReading(reading.rawTau, reading.rawD, m_settings.m_head,
                                    m_settings.m_tauRange, m_settings.m_dRange);
    const int n = SampleCount();
    RunSample& sample = m_samples.emplace_back();
    sample.index = n;
    sample.tMs = now - m_startClock;
    sample.rawTau = reading.rawTau;
    sample.rawD = reading.rawD;
    sample.d = s.d;
    sample.tau = s.tau;
    sample.ratio = s.ratio;
    sample.flags = OutOfRangeFlags(reading.rawTau, reading.rawD);
    sample.tempC = CurrentTemperature().value_or(std::nan(""));
    if (m_running.temp.OutOfTolerance(sample.tempC)) {
        sample.flags |= kTempOutOfTolerance;
    }
    m_doc.m_d[n] = s.d;
    m_doc.m_tau[n] = s.tau;
    m_doc.m_ratio[n] = s.ratio;
    m_doc.m_flags[n] = sample.flags & kOutOfRangeBits;
    NoteSample(sample.flags, now);
    NoteTemperature(m_running.temp, sample);
    m_doc.m_count = SampleCount();
    // File > New during a run clears the flag, yet every later sample is unsaved data: closing
    // must still ask before it is lost.
    m_doc.SetModifiedFlag(true);
    for (IRunObserver* observer : m_observers) {
        observer->OnSample(sample);
    }
    if (SampleCount() % kRepaintEvery == 0) {
        m_view.Invalidate();
    }
    // The trigger for the next reading found the line gone: end now, not a tick later.
    if (m_port.IsHungUp()) {
        EndRun(RunEndReason::InstrumentLost);
        LoseInstrument();
    }
}

void CRunControl::LoseInstrument() {
    // The port is let go so that the adapter, plugged in again, can be opened by a new Connect.
    m_view.KillTimer(kTimerId);
    m_timerRunning = false;
    DisconnectInstrument();
    m_instrumentLost = true;
    ApplyControlStates();
    m_view.RunStateChanged();
}

void CRunControl::OnStop() {
    // Stop while Start waits for the temperature calls the run off before it began.
    if (m_waitingForTemp) {
        EndTemperatureWait();
        ApplyControlStates();
        return;
    }
    // Ticks keep coming while the question is open; if one ends the run meanwhile, a Yes given
    // afterwards only repeats the stop, which is harmless.
    if (IsMeasuring() && !m_view.AskYesNo(kMsgStopQuestion)) {
        return;
    }
    // Still running after the question: the operator ended it. Otherwise a tick already did
    // and has reported it.
    if (IsMeasuring()) {
        m_state = RunState::Idle;
        m_ending = RunEndReason::Stopped;
    }
    const std::optional<RunEndReason> ending = std::exchange(m_ending, std::nullopt);
    m_view.RunStateChanged();
    m_port.DiscardInput();
    ReduceData();
    m_view.EnableStart(true);
    m_view.EnableStop(false);
    m_view.EnableTrackbar(true);
    m_view.SetProgressPos(0);
    // Stamped before the repaint: the form's last analysis of the run is made with the run's
    // own end and temperature, and is the one the observers then file.
    if (ending) {
        StampRunEnd(*ending);
    }
    m_view.Invalidate();
    if (ending) {
        TellRunEnded();
    }
}

void CRunControl::EndRun(RunEndReason reason) {
    // No longer measuring, so OnStop asks nothing.
    m_state = RunState::Idle;
    m_ending = reason;
    OnStop();
}

bool CRunControl::StopRun() {
    if (!IsMeasuring()) {
        return false;
    }
    EndRun(RunEndReason::Stopped);
    return true;
}

void CRunControl::NoteSample(std::uint8_t flags, std::int64_t now) {
    NoteReading(m_running, flags, m_lastReadingClock - m_startClock, now - m_startClock);
    m_lastReadingClock = now;
}

void CRunControl::ReportRunEnd(RunEndReason reason) {
    StampRunEnd(reason);
    TellRunEnded();
}

void CRunControl::StampRunEnd(RunEndReason reason) {
    const std::int64_t now = NowMs();
    m_lastEnd = std::move(m_running);
    m_running = RunEnd{};
    NoteRunEnd(m_lastEnd, reason, m_lastReadingClock - m_startClock, now - m_startClock);
    m_lastEnd.endClock = now;
    m_lastEnd.samples = SampleCount();
    m_lastEnd.points = m_doc.m_count;
}

void CRunControl::TellRunEnded() {
    // A copy: an observer may start the next run, which must not change the end the ones
    // after it are told.
    const RunEnd end = m_lastEnd;
    for (IRunObserver* observer : m_observers) {
        observer->OnRunEnded(end);
    }
}

void CRunControl::AddObserver(IRunObserver* observer) {
    if (observer != nullptr) {
        m_observers.push_back(observer);
    }
}

void CRunControl::RemoveObserver(IRunObserver* observer) {
    std::erase(m_observers, observer);
}

void CRunControl::OnDisconnect() {
    if (!IsConnected()) {
        return;
    }
    const bool wasMeasuring = IsMeasuring();
    EndTemperatureWait();
    m_view.KillTimer(kTimerId);
    m_timerRunning = false;
    m_view.EnableStart(false);
    m_view.EnableStop(false);
    m_view.EnableTrackbar(false);
    DisconnectInstrument();
    m_view.RunStateChanged();
    // The archive holds a run open until told it ended.
    if (wasMeasuring) {
        ReportRunEnd(RunEndReason::Stopped);
    }
}

void CRunControl::DisconnectInstrument() {
    EndTemperatureWait();
    m_port.Close();
    m_state = RunState::Disconnected;
    m_device.clear();
}

int CRunControl::ReduceData() {
    const int n = SampleCount();
    std::vector<double> d(static_cast<std::size_t>(n));
    std::vector<double> tau(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        d[i] = m_samples[i].d;
        tau[i] = m_samples[i].tau;
    }
    const std::vector<int> kept =
        ReduceIndices(d.data(), tau.data(), n, m_settings.m_dThreshold, m_settings.m_tauThreshold);
    int k = 0;
    for (const int i : kept) {
        const RunSample& s = m_samples[i];
        m_doc.m_d[k] = s.d;
        m_doc.m_tau[k] = s.tau;
        m_doc.m_ratio[k] = s.ratio;
        m_doc.m_flags[k] = s.flags & kOutOfRangeBits;
        ++k;
    }
    m_doc.m_count = k;
    return 0;
}

bool CRunControl::LoadRun(std::span<const RunSample> samples, const RunEnd& end) {
    if (IsMeasuring()) {
        return false;
    }
    // The counts and temperature are the loaded run's: its results are judged by them.
    m_lastEnd = end;
    const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(kCapacity));
    m_samples.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    ++m_samplesReplaced;
    for (std::size_t i = 0; i < n; ++i) {
        m_samples[i].index = static_cast<int>(i);
    }
    // The points are the run's again, not a file's: the trackbar may thin them.
    m_doc.m_pointsFromFile = false;
    ReduceData();
    return true;
}

void CRunControl::ClearRun() {
    if (IsMeasuring()) {
        return;
    }
    m_samples.clear();
    ++m_samplesReplaced;
    m_lastEnd = RunEnd{};
    m_doc.m_count = 0;
    m_doc.m_pointsFromFile = false;
}

void CRunControl::OnReductionReleased() {
    // Thinning while samples are still appended would leave thinned points below the count
    // that the next tick restores.
    if (IsMeasuring()) {
        return;
    }
    m_view.ReadForm();
    m_settings.m_dThreshold = m_view.ReductionPosition() / 20.0;
    m_settings.m_tauThreshold = m_settings.m_dThreshold;
    // An opened file's points are not the run's: thinning the run over them would put the old
    // run under the file's name, and the next Save would overwrite that file with it.
    if (m_doc.m_pointsFromFile) {
        return;
    }
    ReduceData();
    m_view.Invalidate();
}

void CRunControl::ApplyControlStates() {
    const bool idle = m_state == RunState::Idle && m_timerRunning && !m_waitingForTemp;
    const bool measuring = IsMeasuring();
    m_view.EnableStart(idle);
    m_view.EnableStop(measuring || m_waitingForTemp);
    // The trackbar thins the run's samples; it has nothing to thin in an opened file.
    m_view.EnableTrackbar(idle && !m_doc.m_pointsFromFile);
}
