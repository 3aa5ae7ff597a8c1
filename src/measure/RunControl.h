// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Conversion.h"
#include "Instrument.h"
#include "RunReport.h"
#include "RunSettings.h"
#include "VelkDoc.h"

#include <cstdint>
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

    // Reads the form into the members (RunSettings, m_reduction) with its checks; false on a
    // failed field, whose message the form has already shown.
    virtual bool ReadForm() = 0;
    // Writes the members back into the form.
    virtual void WriteForm() = 0;

    // m_connected or m_measuring changed: the frame refreshes Connect and Disconnect.
    virtual void RunStateChanged() {}

    // Before Start replaces the document's points: the save question for unsaved ones. false
    // (Cancel, or a save that did not happen) starts nothing. Without a window there is no one
    // to ask.
    virtual bool SaveModifiedBeforeStart() { return true; }
};

// Why the last ConnectInstrument failed, for callers that act on it (velk-record's exit code).
enum class ConnectFailure { None, PortOpen, Handshake };

// The run state machine of the measurement form: connect, start, one reading per tick, stop,
// disconnect. It owns the run flags and the full-resolution samples of the current run and feeds
// every sample into the document. Large (three arrays of kCapacity doubles): allocate on the heap.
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
    // use either meanwhile) and
    // TakeConnectResult, back on the UI thread, sets the flags and shows the messages.
    // StartIdleTicks then does what OnConnect does after a successful connect.
    ConnectFailure OpenAndHandshake();
    bool TakeConnectResult(ConnectFailure result);
    void StartIdleTicks();
    void OnStart();
    void OnTimer();
    void OnStop();
    void OnDisconnect();
    void DisconnectInstrument();
    bool OnUpdateConnect() const { return !m_connected && !m_measuring; }
    bool OnUpdateDisconnect() const { return m_connected && !m_measuring; }

    // File > New between runs: the last run's samples, counts and the document's points go, so
    // nothing of it comes back through the trackbar, Save or a report.
    void ClearRun();

    // Thins the run's samples into the document with the current thresholds; always 0.
    int ReduceData();
    // The trackbar was released: both thresholds become m_reduction / 20, then thin and repaint.
    void OnReductionReleased();

    // Start, Stop and the trackbar as the state table has them for the current flags; the form
    // calls it after its initial update reruns (File > New, File > Open) so they stay in step.
    void ApplyControlStates();

    ConnectFailure LastConnectFailure() const { return m_connectFailure; }
    // The line hung up and the port was closed; cleared by the next successful connect.
    bool InstrumentLost() const { return m_instrumentLost; }
    // Told when each run ends; not owned, may be null.
    void AddObserver(IRunObserver* observer);
    void RemoveObserver(IRunObserver* observer);
    // The last run's end: reason, counts, out-of-range readings and gaps.
    const RunReport& LastRun() const { return m_report; }
    std::int64_t NowMs() const;

    bool m_connected = false;
    bool m_measuring = false;
    std::int64_t m_startClock = 0;
    std::int64_t m_endClock = 0;
    std::int64_t m_stopClock = 0; // when the last run stopped, for the report's end of run
    int m_sampleCount = 0;
    double m_dFull[kCapacity];
    double m_tauFull[kCapacity];
    double m_ratioFull[kCapacity];
    std::uint8_t m_flagsFull[kCapacity]; // OutOfRangeFlags of each sample
    // Per sample: the raw words exactly as read and the time since Start.
    std::uint16_t m_rawTauFull[kCapacity];
    std::uint16_t m_rawDFull[kCapacity];
    std::int64_t m_tMsFull[kCapacity];

    int m_reduction = kInitialReduction; // trackbar position 0..100, written by the form's read

  private:
    void SendFreshTrigger();
    // Ends a running run for reason without asking: thins, repaints and reports.
    void EndRun(RunEndReason reason);
    // Counts the run's problems into m_report and tells the observers.
    void ReportRunEnd(RunEndReason reason);
    // The line has hung up: close the port and wait for a new Connect.
    void LoseInstrument();
    // Notes a sample's marks and the silence before it.
    void NoteSample(std::uint8_t flags, std::int64_t now);

    CVelkDoc& m_doc;
    ISerialPort& m_port;
    RunSettings& m_settings;
    IRunView& m_view;
    IRunClock* m_clock;
    ConnectFailure m_connectFailure = ConnectFailure::None;
    // Since when the outstanding reading has been awaited: the trigger, then its first byte.
    std::int64_t m_waitSince = 0;
    int m_waitingBytes = 0;
    bool m_timerRunning = false;
    bool m_instrumentLost = false;
    std::int64_t m_lastReadingClock = 0;
    RunReport m_report;
    std::vector<IRunObserver*> m_observers;
};

// The planned end of a run started at clock: T0..T2 in minutes plus 5 s, summed in double in a
// fixed order and truncated toward zero; clamped to +-2^62 instead of overflowing.
std::int64_t EndClock(double t0, double t1, double t2, std::int64_t clock);

// What to do about a device one may not open, given the group that owns it: join a serial-port
// group, or, for any other group (root, disk...), have an administrator change the device.
std::string PermissionHint(const std::string& device, const std::string& group);

// The reason the last Open of port failed, in words an operator can act on.
std::string PortFailureDetail(const ISerialPort& port);
