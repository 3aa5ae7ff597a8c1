// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Conversion.h"
#include "Instrument.h"
#include "RunReport.h"
#include "RunSettings.h"
#include "Thermometer.h"
#include "VelkDoc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class ISerialPort;

// Message texts of run control, exactly as the operator knows them.
inline constexpr const char* kMsgCantOpenPort = "Can't open serial port. Select another COM port.";
inline constexpr const char* kMsgCommError = "Communication error.";
inline constexpr const char* kMsgCantStartTimer = "Can't start measurement timer";
inline constexpr const char* kMsgStopQuestion = "Would you like to stop the measurement?";

inline constexpr int kTimerId = 1;
inline constexpr int kTickMs = 300;
inline constexpr int kRepaintEvery = 5;
// A reading that has not completed within this long after its trigger (or after its first byte
// arrived) never will: the instrument's own answer time plus the port's one-byte read time-out.
inline constexpr int kReadingTimeoutMs = 3000;
inline constexpr int kInitialReduction = 10;

// Time seam of a run: milliseconds on a monotonic clock, 64 bits so that no uptime wraps it.
// The default reads ClockMs().
class IRunClock {
  public:
    virtual ~IRunClock() = default;
    virtual std::int64_t NowMs() = 0;
};

// Everything run control does to the form goes through here, so the state machine runs without
// a display. The Qt form implements it; tests and velk-record implement it without widgets.
class IRunView {
  public:
    virtual ~IRunView() = default;

    virtual void EnableStart(bool enable) = 0;
    virtual void EnableStop(bool enable) = 0;
    virtual void EnableTrackbar(bool enable) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // Repaint the whole form with its background erased.
    virtual void Invalidate() = 0;

    // A message with an OK button; detail, when not empty, is the reason shown under it.
    virtual void ShowMessage(const std::string& text, const std::string& detail) = 0;
    // A Yes/No question; true only for Yes. Ticks may arrive while it is open.
    virtual bool AskYesNo(const std::string& text) = 0;

    // Starts the periodic tick that calls CRunControl::OnTimer; false when it cannot be started.
    virtual bool SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;

    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // Reads the form into the members (RunSettings, the trackbar's position) with its checks;
    // false on a failed field, whose message the form has already shown.
    virtual bool ReadForm() = 0;
    // Writes the members back into the form.
    virtual void WriteForm() = 0;
    // The Data reduction trackbar's position (0..100) as the last ReadForm took it.
    virtual int ReductionPosition() const { return kInitialReduction; }

    // The run state changed: the frame refreshes Connect and Disconnect.
    virtual void RunStateChanged() {}

    // Start waits for the temperature to stay within its tolerance: remainingMs more of it
    // (the whole wait again while it is outside), Start now to skip. Not called otherwise.
    virtual void TemperatureWait(std::int64_t /*remainingMs*/, bool /*inTolerance*/) {}
    // The thermometer fell silent, talked garbage, came back or hung up; the run goes on.
    virtual void ThermometerNoted(const ThermometerNote& /*note*/) {}

    // Before Start replaces the document's points: the save question for unsaved ones. false
    // (Cancel, or a save that did not happen) starts nothing. Without a window there is no one
    // to ask.
    virtual bool SaveModifiedBeforeStart() { return true; }
};

// Why the last ConnectInstrument failed, for callers that act on it (velk-record's exit code).
enum class ConnectFailure { None, PortOpen, Handshake };

// What the blocking half of a connect found, handed back to the UI thread as a value: whoever
// shows the connection reads it from here, never from the port the worker still holds.
struct ConnectOutcome {
    ConnectFailure failure = ConnectFailure::None;
    std::string device;     // the device opened, on success
    std::string openDetail; // why the port did not open, on PortOpen
};

// The run state machine of the measurement form: connect, start, one reading per tick, stop,
// disconnect. It owns the run state and the samples of the current run, feeds every sample into
// the document and hands each to its observers as a value; nothing else writes its state.
class CRunControl {
  public:
    CRunControl(CVelkDoc& doc, ISerialPort& port, RunSettings& settings, IRunView& view,
                IRunClock* clock = nullptr);
    CRunControl(const CRunControl&) = delete;
    CRunControl& operator=(const CRunControl&) = delete;

    void OnConnect();
    bool ConnectInstrument();
    // ConnectInstrument in two halves, so that the blocking one can run off the UI thread:
    // OpenAndHandshake touches only the port and reads m_settings.m_comPort (nothing else may
    // use either meanwhile) and returns what it found; TakeConnectResult, back on the UI
    // thread, takes that over, sets the state and shows the messages.
    // StartIdleTicks then does what OnConnect does after a successful connect.
    ConnectOutcome OpenAndHandshake();
    bool TakeConnectResult(const ConnectOutcome& outcome);
    void StartIdleTicks();
    void OnStart();
    // Starts the run at once while Start waits for a steady temperature; the run records that
    // the wait was cut short. false when no wait was going.
    bool StartNow();
    // Start waits: for a steady temperature, or briefly for the thermometer's first answer.
    bool WaitingForTemperature() const { return m_waitingForTemp; }
    bool WaitingForFirstReading() const { return m_firstReadingUntil.has_value(); }
    // How long the wait has still to go, as last told to the view.
    std::int64_t TemperatureWaitRemainingMs() const { return m_waitRemainingMs; }
    void OnTimer();
    void OnStop();
    // Ends a run in progress as stopped without asking (the caller has asked); false when no
    // run was going.
    bool StopRun();
    void OnDisconnect();
    void DisconnectInstrument();
    bool OnUpdateConnect() const { return m_state == RunState::Disconnected; }
    bool OnUpdateDisconnect() const { return m_state == RunState::Idle; }

    // File > New between runs: the last run's samples, counts and the document's points go, so
    // nothing of it comes back through the trackbar, Save or a report.
    void ClearRun();

    // Thins the run's samples into the document with the current thresholds; always 0.
    int ReduceData();
    // The trackbar was released: both thresholds become its position / 20, then thin and
    // repaint.
    void OnReductionReleased();

    // Start, Stop and the trackbar as the state table has them for the current state; the form
    // calls it after its initial update reruns (File > New, File > Open) so they stay in step.
    void ApplyControlStates();

    // An archived run's samples in place of the last run's (at most kCapacity), thinned into
    // the document with the current thresholds, so the trackbar works on it as on a run just
    // recorded. Refused (false) while a run is going. end is what the stored run has to tell
    // (its counts and temperature), LastRun() from then on.
    bool LoadRun(std::span<const RunSample> samples, const RunEnd& end = {});

    RunState State() const { return m_state; }
    bool IsConnected() const { return m_state != RunState::Disconnected; }
    bool IsMeasuring() const { return m_state == RunState::Measuring; }
    // The run's samples, index 0 upward: the current run's so far, the last run's, or a loaded
    // one's.
    std::span<const RunSample> Samples() const { return m_samples; }
    int SampleCount() const { return static_cast<int>(m_samples.size()); }
    // Counts the times the samples were cleared or replaced rather than added to: a view that
    // keeps what it made of them knows when to start again.
    std::uint64_t SamplesReplaced() const { return m_samplesReplaced; }
    // On run control's clock: when the current or last run started, and its planned end.
    std::int64_t StartClock() const { return m_startClock; }
    std::int64_t PlannedEnd() const { return m_endClock; }
    // The device the connection went to, as the connect found it; empty while disconnected.
    const std::string& Device() const { return m_device; }

    ConnectFailure LastConnectFailure() const { return m_connectFailure; }
    // The line hung up and the port was closed; cleared by the next successful connect.
    bool InstrumentLost() const { return m_instrumentLost; }
    // The thermometer polled on every tick and read into every sample; not owned, may be null
    // (then the typed-in temperature, if any, is each sample's).
    void SetThermometer(CThermometer* thermometer) { m_thermometer = thermometer; }
    // The temperature a sample taken now would carry; nullopt when there is none.
    std::optional<double> CurrentTemperature() const;
    TempSource CurrentTempSource() const;
    // The temperature plan and counts of the run going (or the last one, once it ended).
    const RunTemperature& RunningTemperature() const {
        return IsMeasuring() ? m_running.temp : m_lastEnd.temp;
    }

    // Told of each run as it goes; not owned, may be null.
    void AddObserver(IRunObserver* observer);
    void RemoveObserver(IRunObserver* observer);
    // The last run's end: reason, when, counts, out-of-range readings and gaps.
    const RunEnd& LastRun() const { return m_lastEnd; }
    std::int64_t NowMs() const;

  private:
    void SetState(RunState state);
    void SendFreshTrigger();
    // The run itself, once Start's checks and any wait for the temperature are done.
    void BeginRun(bool waitSkipped);
    // Asks the thermometer, hands its notes to the view and moves the wait before Start on.
    void PollTemperature(std::int64_t now);
    // A Start right after Connect would take its first samples before the thermometer's first
    // answer came; true when Start now waits for it, for no longer than its time-out.
    bool AwaitFirstReading();
    void EndTemperatureWait();
    // Ends a running run for reason without asking: thins, repaints and reports.
    void EndRun(RunEndReason reason);
    // Stamps the run's end, counts its problems and tells the observers.
    void ReportRunEnd(RunEndReason reason);
    void StampRunEnd(RunEndReason reason);
    void TellRunEnded();
    // The line has hung up: close the port and wait for a new Connect.
    void LoseInstrument();
    // Notes a sample's marks and the silence before it.
    void NoteSample(std::uint8_t flags, std::int64_t now);

    CVelkDoc& m_doc;
    ISerialPort& m_port;
    RunSettings& m_settings;
    IRunView& m_view;
    IRunClock* m_clock;
    RunState m_state = RunState::Disconnected;
    std::int64_t m_startClock = 0;
    std::int64_t m_endClock = 0;
    // Room for a whole run from the start: nothing is allocated during a run.
    std::vector<RunSample> m_samples;
    std::uint64_t m_samplesReplaced = 0;
    std::string m_device;
    ConnectFailure m_connectFailure = ConnectFailure::None;
    // Since when the outstanding reading has been awaited: the trigger, then its first byte.
    std::int64_t m_waitSince = 0;
    int m_waitingBytes = 0;
    bool m_timerRunning = false;
    bool m_instrumentLost = false;
    std::int64_t m_lastReadingClock = 0;
    // The counts of the run going; stamped into m_lastEnd when it ends.
    RunEnd m_running;
    RunEnd m_lastEnd;
    // Set by a tick's end of the run for OnStop, which stamps it before the last repaint.
    std::optional<RunEndReason> m_ending;
    std::vector<IRunObserver*> m_observers;
    CThermometer* m_thermometer = nullptr;
    bool m_waitingForTemp = false;
    std::optional<std::int64_t> m_firstReadingUntil;
    std::optional<std::int64_t> m_steadySince;
    std::int64_t m_waitRemainingMs = 0;
};

// The planned end of a run started at clock: T0..T2 in minutes plus 5 s, summed in double in a
// fixed order and truncated toward zero; clamped to +-2^62 instead of overflowing.
std::int64_t EndClock(double t0, double t1, double t2, std::int64_t clock);

// What to do about a device one may not open, given the group that owns it: join a serial-port
// group, or, for any other group (root, disk...), have an administrator change the device.
std::string PermissionHint(const std::string& device, const std::string& group);

// The reason the last Open of port failed, in words an operator can act on.
std::string PortFailureDetail(const ISerialPort& port);
