// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControl.h"

#include "Conversion.h"
#include "FakeClock.h"
#include "InstrumentSimulator.h"
#include "PortTestSupport.h"
#include "Reduction.h"
#include "SerialPort.h"
#include "VelkDoc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

// Records every effect run control has on the form, in order, so a test can check what the
// operator would have seen and when.
class RecorderView : public IRunView {
  public:
    const CRunControl* rc = nullptr;
    bool start = false, stop = false, trackbar = false;
    int progressUpper = -1, progressPos = -1;
    std::vector<int> repaintsAtCount; // the sample count at each repaint
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> messages;
    int questions = 0;
    std::function<bool()> answer = [] { return true; };
    bool timerStarts = true;
    bool timerRunning = false;
    int cursorDepth = 0;
    bool formReadOk = true;
    int formReads = 0, formWrites = 0;

    void EnableStart(bool e) override { start = e; }
    void EnableStop(bool e) override { stop = e; }
    void EnableTrackbar(bool e) override { trackbar = e; }
    void SetProgressRange(int lower, int upper) override {
        EXPECT_EQ(lower, 0);
        progressUpper = upper;
    }
    void SetProgressPos(int pos) override { progressPos = pos; }
    void Invalidate() override {
        repaintsAtCount.push_back(rc != nullptr ? rc->SampleCount() : -1);
    }
    void ShowMessage(const std::string& text, const std::string& detail) override {
        // The operator must never see a message under a wait cursor.
        EXPECT_EQ(cursorDepth, 0) << text;
        log.push_back("message");
        messages.emplace_back(text, detail);
    }
    bool AskYesNo(const std::string& text) override {
        EXPECT_EQ(text, kMsgStopQuestion);
        ++questions;
        return answer();
    }
    bool SetTimer(int id, int periodMs) override {
        EXPECT_EQ(id, kTimerId);
        EXPECT_EQ(periodMs, 300);
        timerRunning = timerStarts;
        return timerStarts;
    }
    void KillTimer(int id) override {
        EXPECT_EQ(id, kTimerId);
        timerRunning = false;
    }
    void BeginWaitCursor() override {
        ++cursorDepth;
        log.push_back("cursor+");
    }
    void EndWaitCursor() override {
        --cursorDepth;
        log.push_back("cursor-");
    }
    bool ReadForm() override {
        ++formReads;
        return formReadOk;
    }
    void WriteForm() override { ++formWrites; }
    int reduction = kInitialReduction;
    int ReductionPosition() const override { return reduction; }
};

std::vector<Sample> Convert(const std::vector<RawReading>& raw, const RunSettings& s) {
    std::vector<Sample> out;
    for (const RawReading& r : raw) {
        out.push_back(ConvertReading(r.rawTau, r.rawD, s.m_head, s.m_tauRange, s.m_dRange));
    }
    return out;
}

class RunControlTest : public ::testing::Test {
  protected:
    static constexpr int kAnswerMs = 2000;

    std::unique_ptr<CInstrumentSimulator> sim;
    const std::unique_ptr<ISerialPort> portOwner = CreateSerialPort();
    ISerialPort& port = *portOwner;
    std::unique_ptr<CVelkDoc> doc = std::make_unique<CVelkDoc>();
    RunSettings settings;
    RecorderView view;
    FakeClock clock;
    std::unique_ptr<CRunControl> rc;

    void SetUp() override {
        rc = std::make_unique<CRunControl>(*doc, port, settings, view, &clock);
        view.rc = rc.get();
        // Short runs unless a test needs more.
        settings.m_t0 = 1.0;
    }

    void UseDevice(const std::string& path) {
        RouteCom1(port, path);
        settings.m_comPort = 0;
    }

    void StartSim(SimOptions options = {}) {
        sim = std::make_unique<CInstrumentSimulator>(options);
        ASSERT_TRUE(sim->Start());
        UseDevice(sim->SlavePath());
        port.SetSettleTime(0);
        // Long enough for a loaded machine, short enough that a dead line costs little.
        port.SetReadTimeouts({kAnswerMs, 0, 0});
    }

    // Bounded real-time poll until the instrument's answer has fully arrived, so a tick under
    // the fake clock does not race the pty.
    int WaitForBytes(int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int waiting = port.BytesWaiting();
        // The answer is usually microseconds away: yield first, sleep only when it is late.
        for (int polls = 0; waiting < n && std::chrono::steady_clock::now() < deadline; ++polls) {
            if (polls < 200) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            waiting = port.BytesWaiting();
        }
        return waiting;
    }

    void Tick(int expectBytes = kReadingBytes, int advanceMs = kTickMs) {
        clock.now += advanceMs;
        if (expectBytes > 0) {
            ASSERT_EQ(WaitForBytes(expectBytes), expectBytes);
        }
        rc->OnTimer();
    }

    void ConnectAndStart() {
        rc->OnConnect();
        ASSERT_TRUE(rc->IsConnected());
        rc->OnStart();
        ASSERT_TRUE(rc->IsMeasuring());
    }

    void ExpectControls(bool start, bool stop, bool trackbar, bool connect, bool disconnect) {
        EXPECT_EQ(view.start, start);
        EXPECT_EQ(view.stop, stop);
        EXPECT_EQ(view.trackbar, trackbar);
        EXPECT_EQ(rc->OnUpdateConnect(), connect);
        EXPECT_EQ(rc->OnUpdateDisconnect(), disconnect);
    }

    // The run's samples must be the conversions of exactly these raw words, bit for bit.
    void ExpectSamples(const std::vector<RawReading>& raw) {
        const std::vector<Sample> expected = Convert(raw, settings);
        ASSERT_EQ(rc->SampleCount(), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(rc->Samples()[i].d, expected[i].d) << i;
            EXPECT_EQ(rc->Samples()[i].tau, expected[i].tau) << i;
            EXPECT_EQ(rc->Samples()[i].ratio, expected[i].ratio) << i;
        }
    }

    // After a stop the document holds the thinned samples of the full-resolution arrays.
    void ExpectDocumentThinned() {
        auto expected = std::make_unique<CVelkDoc>();
        std::vector<double> d, tau, ratio;
        for (const RunSample& s : rc->Samples()) {
            d.push_back(s.d);
            tau.push_back(s.tau);
            ratio.push_back(s.ratio);
        }
        ::ReduceData(d.data(), tau.data(), ratio.data(), rc->SampleCount(), settings.m_dThreshold,
                     settings.m_tauThreshold, *expected);
        ASSERT_EQ(doc->m_count, expected->m_count);
        for (int i = 0; i < expected->m_count; ++i) {
            EXPECT_EQ(doc->m_d[i], expected->m_d[i]) << i;
            EXPECT_EQ(doc->m_tau[i], expected->m_tau[i]) << i;
            EXPECT_EQ(doc->m_ratio[i], expected->m_ratio[i]) << i;
        }
    }

    std::vector<RawReading> FirstSent(int n) {
        std::vector<RawReading> sent = sim->SentReadings();
        EXPECT_GE(static_cast<int>(sent.size()), n);
        sent.resize(n);
        return sent;
    }
};

struct EndClockCase {
    double t0, t1, t2;
    std::int64_t clock;
    std::int64_t expected;
};

TEST(EndClock, SumsMinutesPlusFiveSecondsAndTruncates) {
    const EndClockCase cases[] = {
        {1, 0, 0, 0, 65000},
        {0, 0, 0, 0, 5000},
        {1, 2, 3, 0, 485000},
        {0.00001, 0, 0, 0, 5000}, // 5000.6 truncated, not rounded
        {-2, 0, 0, 0, -115000},
        {0, 0, 0, 123456, 128456},
        {-2, 0, 0, 1000, -114000},
        {1e300, 0, 0, 0, std::int64_t{1} << 62}, // no undefined conversion on absurd times
        {-1e300, 0, 0, 0, -(std::int64_t{1} << 62)},
        // Past the 24.8 days an int clock held: the end is 65 s later, not clamped or wrapped.
        {1, 0, 0, INT_MAX - 1000LL, INT_MAX + 64000LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EndClock(c.t0, c.t1, c.t2, c.clock), c.expected)
            << c.t0 << " " << c.t1 << " " << c.t2 << " @" << c.clock;
    }
}

TEST_F(RunControlTest, ConnectStartsTimerAndEnablesIdleControls) {
    StartSim();
    ExpectControls(false, false, false, true, false);
    rc->OnConnect();
    EXPECT_TRUE(rc->IsConnected());
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_TRUE(view.timerRunning);
    EXPECT_TRUE(view.messages.empty()) << view.messages.front().first;
    EXPECT_EQ(view.log, (std::vector<std::string>{"cursor+", "cursor-"}));
    ExpectControls(true, false, true, false, true);

    // Connect while connected does nothing: no second open, no second handshake.
    const size_t bytes = sim->ReceivedBytes().size();
    rc->OnConnect();
    EXPECT_EQ(sim->ReceivedBytes().size(), bytes);

    // An idle tick does nothing.
    Tick(0);
    EXPECT_EQ(sim->TriggersReceived(), 0);

    rc->OnDisconnect();
    EXPECT_FALSE(rc->IsConnected());
    EXPECT_FALSE(view.timerRunning);
    EXPECT_FALSE(port.IsOpen());
    ExpectControls(false, false, false, true, false);
    rc->OnDisconnect(); // harmless when already disconnected
    EXPECT_FALSE(rc->IsConnected());
}

TEST_F(RunControlTest, FailedHandshakeReportsAndFreesThePort) {
    struct Case {
        const char* name;
        SimOptions options;
    };
    SimOptions wrongSync, wrongConnect, silent;
    wrongSync.handshakeFault = HandshakeFault::WrongSync;
    wrongConnect.handshakeFault = HandshakeFault::WrongConnect;
    silent.silent = true;
    for (const Case& c :
         {Case{"wrong '#'", wrongSync}, Case{"wrong 'C'", wrongConnect}, Case{"silent", silent}}) {
        SCOPED_TRACE(c.name);
        view.messages.clear();
        StartSim(c.options);
        // The outcome is the same when an answer comes late; a silent line should not take long.
        port.SetReadTimeouts({100, 0, 0});
        // Twice: a port left open by the first failure would make the second a port failure.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(rc->ConnectInstrument());
            EXPECT_FALSE(rc->IsConnected());
            EXPECT_FALSE(port.IsOpen());
            EXPECT_EQ(rc->LastConnectFailure(), ConnectFailure::Handshake);
        }
        ASSERT_EQ(view.messages.size(), 2u);
        EXPECT_EQ(view.messages[1].first, kMsgCommError);
        EXPECT_EQ(view.cursorDepth, 0);
        sim.reset();
    }
    rc->OnConnect();
    EXPECT_FALSE(view.timerRunning);
    ExpectControls(false, false, false, true, false);
}

TEST_F(RunControlTest, PortThatCannotOpenExplainsWhy) {
    UseDevice("/dev/velk-no-such-adapter");
    rc->OnConnect();
    EXPECT_FALSE(rc->IsConnected());
    EXPECT_EQ(rc->LastConnectFailure(), ConnectFailure::PortOpen);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].first, kMsgCantOpenPort);
    EXPECT_NE(view.messages[0].second.find("/dev/velk-no-such-adapter"), std::string::npos);
    EXPECT_NE(view.messages[0].second.find("does not exist"), std::string::npos);
    EXPECT_EQ(view.log, (std::vector<std::string>{"cursor+", "cursor-", "message"}));

    // A regular file is no serial device.
    char path[] = "/tmp/velk-notatty-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    UseDevice(path);
    rc->OnConnect();
    EXPECT_FALSE(rc->IsConnected());
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_NE(view.messages[1].second.find("not a serial device"), std::string::npos);
    ::close(fd);
    std::remove(path);

    // Another program holds the line.
    StartSim();
    const std::unique_ptr<ISerialPort> otherOwner = CreateSerialPort();
    ISerialPort& other = *otherOwner;
    other.SetSettleTime(0);
    ASSERT_TRUE(other.OpenDevice(sim->SlavePath(), kInstrumentLine));
    rc->OnConnect();
    EXPECT_FALSE(rc->IsConnected());
    ASSERT_EQ(view.messages.size(), 3u);
    EXPECT_EQ(view.messages[2].first, kMsgCantOpenPort);
    EXPECT_NE(view.messages[2].second.find("held by another program"), std::string::npos);
}

// For a root:root 0600 device the hint said `sudo usermod -aG root $USER`: joining root (or
// disk, wheel...) gives far more than one port. Only serial-port groups are suggested.
TEST(PermissionHint, SuggestsOnlySerialGroups) {
    for (const char* group : {"dialout", "uucp", "tty", "plugdev"}) {
        SCOPED_TRACE(group);
        const std::string hint = PermissionHint("/dev/ttyUSB0", group);
        EXPECT_NE(hint.find(std::string("sudo usermod -aG ") + group + " $USER"), std::string::npos)
            << hint;
    }
    for (const char* group : {"root", "disk", "wheel", "sudo", ""}) {
        SCOPED_TRACE(group);
        const std::string hint = PermissionHint("/dev/ttyUSB0", group);
        EXPECT_EQ(hint.find("usermod"), std::string::npos) << hint;
        EXPECT_NE(hint.find("An administrator must change the device's permissions"),
                  std::string::npos)
            << hint;
        EXPECT_NE(hint.find("udev rule"), std::string::npos) << hint;
    }
}

TEST_F(RunControlTest, TimerThatFailsLeavesConnectedWithoutTicks) {
    StartSim();
    view.timerStarts = false;
    rc->OnConnect();
    EXPECT_TRUE(rc->IsConnected());
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].first, kMsgCantStartTimer);
    ExpectControls(false, false, false, false, true);
    // A rerun initial update must not enable Start for a form that gets no ticks.
    rc->ApplyControlStates();
    ExpectControls(false, false, false, false, true);
}

TEST_F(RunControlTest, HealthyRunStoresEverySampleAndThinsAtTheEnd) {
    StartSim();
    settings.m_t0 = 0; // 5 s: 16 ticks with a sample, the 17th ends the run
    settings.m_head = 1;
    settings.m_tauRange = 2;
    ConnectAndStart();
    EXPECT_EQ(view.formReads, 1);
    EXPECT_EQ(view.formWrites, 1);
    EXPECT_EQ(rc->PlannedEnd() - rc->StartClock(), 5000);
    EXPECT_EQ(view.progressUpper, 5000);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->m_count, 0);
    ExpectControls(false, true, false, false, false);
    view.repaintsAtCount.clear();

    for (int i = 1; i <= 16; ++i) {
        Tick();
        ASSERT_EQ(rc->SampleCount(), i);
        EXPECT_EQ(doc->m_count, i);
        EXPECT_EQ(view.progressPos, i * kTickMs);
    }
    // Every 5th sample repaints, and nothing in between.
    EXPECT_EQ(view.repaintsAtCount, (std::vector<int>{5, 10, 15}));
    ExpectSamples(FirstSent(16));
    // During the run the document holds every sample unthinned.
    EXPECT_EQ(doc->m_d[15], rc->Samples()[15].d);

    Tick(); // the last trigger's reading has arrived: the stop must drop it
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_EQ(view.questions, 0);
    EXPECT_EQ(rc->SampleCount(), 16);
    EXPECT_EQ(view.progressPos, 0);
    ExpectControls(true, false, true, false, true);
    ExpectDocumentThinned();
    EXPECT_EQ(port.BytesWaiting(), 0); // the reading of the last trigger was discarded

    // Trackbar release: both thresholds from its position, thinned again, repainted.
    view.reduction = 60;
    const size_t repaints = view.repaintsAtCount.size();
    rc->OnReductionReleased();
    EXPECT_EQ(settings.m_dThreshold, 3.0);
    EXPECT_EQ(settings.m_tauThreshold, 3.0);
    ExpectDocumentThinned();
    EXPECT_EQ(view.repaintsAtCount.size(), repaints + 1);
}

// File > New during a run clears the modified flag; the samples taken after it must still be
// offered for saving when the window closes.
// The clock of an int wrapped to negative after 24.8 days (signed overflow), after which a 5 s
// run never ended. The seam starts 2 s before that point.
TEST_F(RunControlTest, RunAcrossTheOld32BitClockWrapEndsOnTime) {
    StartSim();
    settings.m_t0 = 0;
    clock.now = INT_MAX - 2000LL;
    ConnectAndStart();
    EXPECT_EQ(rc->PlannedEnd() - rc->StartClock(), 5000);
    for (int i = 1; i <= 16; ++i) {
        Tick();
        ASSERT_EQ(rc->SampleCount(), i);
        EXPECT_EQ(view.progressPos, i * kTickMs);
    }
    Tick();
    EXPECT_EQ(rc->IsMeasuring(), 0);
    EXPECT_GT(clock.now, static_cast<std::int64_t>(INT_MAX));
}

TEST_F(RunControlTest, SamplesAfterFileNewKeepTheDocumentModified) {
    StartSim();
    settings.m_t0 = 0;
    ConnectAndStart();
    Tick();
    doc->OnNewDocument();
    EXPECT_FALSE(doc->IsModified());
    Tick();
    EXPECT_TRUE(doc->IsModified());
    while (rc->IsMeasuring()) {
        Tick(rc->SampleCount() < 16 ? kReadingBytes : 0);
    }
    EXPECT_TRUE(doc->IsModified());
    EXPECT_GT(doc->m_count, 0);
}

// After File > Open the document holds the file's points: releasing the trackbar must not
// thin the last run over them (a Save would then overwrite the file with that run).
TEST_F(RunControlTest, TrackbarLeavesAnOpenedFilesPointsAlone) {
    StartSim();
    settings.m_t0 = 0;
    ConnectAndStart();
    for (int i = 0; i < 3; ++i) {
        Tick();
    }
    // The last tick's trigger is answered while we stop; its reading must be in before the stop
    // discards the input, or it would arrive in the next run beside that run's first reading.
    ASSERT_EQ(WaitForBytes(kReadingBytes), kReadingBytes);
    rc->OnStop(); // the view answers Yes to the stop question
    ASSERT_TRUE(view.trackbar);

    char path[] = "/tmp/velk-open-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "1,2\r\n3,4\r\n";
    ASSERT_EQ(::write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    ::close(fd);
    std::string error;
    ASSERT_TRUE(doc->OnOpenDocument(path, &error)) << error;
    ::unlink(path);

    rc->ApplyControlStates();
    EXPECT_FALSE(view.trackbar);
    EXPECT_TRUE(view.start);
    view.reduction = 0;
    rc->OnReductionReleased();
    ASSERT_EQ(doc->m_count, 2);
    EXPECT_EQ(doc->m_d[0], 1.0);
    EXPECT_EQ(doc->m_tau[1], 4.0);
    EXPECT_FALSE(doc->IsModified());

    // The next run takes the document over again.
    rc->OnStart();
    Tick();
    EXPECT_FALSE(doc->m_pointsFromFile);
    EXPECT_EQ(doc->m_count, 1);
}

TEST_F(RunControlTest, FailedFormReadStartsNothingAndKeepsTheEdits) {
    StartSim();
    rc->OnConnect();
    view.formReadOk = false;
    rc->OnStart();
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_EQ(view.formWrites, 0);
    EXPECT_EQ(sim->TriggersReceived(), 0);
    ExpectControls(true, false, true, false, true);
}

TEST_F(RunControlTest, NegativeT0EndsTheRunOnTheFirstTick) {
    StartSim();
    settings.m_t0 = -2;
    ConnectAndStart();
    EXPECT_EQ(rc->PlannedEnd() - rc->StartClock(), -115000);
    Tick();
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_EQ(rc->SampleCount(), 0);
    EXPECT_EQ(view.questions, 0);
}

TEST_F(RunControlTest, StopAnsweredNoChangesNothingAndYesStops) {
    StartSim();
    ConnectAndStart();
    Tick();
    Tick();
    view.answer = [] { return false; };
    rc->OnStop();
    EXPECT_EQ(view.questions, 1);
    EXPECT_TRUE(rc->IsMeasuring());
    EXPECT_TRUE(view.timerRunning);
    ExpectControls(false, true, false, false, false);
    Tick(); // sampling goes on
    EXPECT_EQ(rc->SampleCount(), 3);

    view.answer = [] { return true; };
    rc->OnStop();
    EXPECT_EQ(view.questions, 2);
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_TRUE(view.timerRunning); // the timer runs on; its ticks do nothing until Start
    ExpectControls(true, false, true, false, true);
    ExpectSamples(FirstSent(3));
    ExpectDocumentThinned();
    Tick(0);
    EXPECT_EQ(rc->SampleCount(), 3);
}

// Observers are handed each sample and the end as values: an observer that kept an index and
// read run control back got whatever it held by then (an opened run, the next run). The end is
// stamped when run control ends the run, not when an observer gets round to it.
TEST_F(RunControlTest, ObserversGetSamplesAndTheStampedEndAsValues) {
    struct Observer : IRunObserver {
        CRunControl* rc = nullptr;
        FakeClock* clock = nullptr;
        int starts = 0;
        std::vector<RunSample> samples;
        std::vector<RunEnd> ends;
        void OnRunStarted() override { ++starts; }
        void OnSample(const RunSample& s) override { samples.push_back(s); }
        void OnRunEnded(const RunEnd& end) override {
            ends.push_back(end);
            EXPECT_FALSE(rc->IsMeasuring());
            // An observer that takes its time (a slow disk) must not move the end on.
            clock->now += 12000;
        }
    };
    Observer first;
    Observer second;
    for (Observer* o : {&first, &second}) {
        o->rc = rc.get();
        o->clock = &clock;
        rc->AddObserver(o);
    }
    SimOptions clipping;
    clipping.clipAfterReadings = 2;
    StartSim(clipping);
    ConnectAndStart();
    const std::int64_t start = rc->StartClock();
    Tick();
    Tick();
    Tick();
    EXPECT_FALSE(rc->LoadRun({})) << "a run is going";
    clock.now += 100;
    const std::int64_t stoppedAt = clock.now;
    ASSERT_TRUE(rc->StopRun());
    EXPECT_EQ(view.questions, 0) << "the caller has asked";
    EXPECT_FALSE(rc->StopRun()) << "nothing left to stop";

    for (const Observer* o : {&first, &second}) {
        EXPECT_EQ(o->starts, 1);
        ASSERT_EQ(o->samples.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const RunSample& told = o->samples[i];
            const RunSample& kept = rc->Samples()[i];
            EXPECT_EQ(told.index, i);
            EXPECT_EQ(told.tMs, (i + 1) * kTickMs);
            EXPECT_EQ(std::memcmp(&told.d, &kept.d, sizeof told.d), 0);
            EXPECT_EQ(told.rawTau, kept.rawTau);
            EXPECT_EQ(told.rawD, kept.rawD);
            EXPECT_EQ(told.flags, kept.flags);
        }
        EXPECT_EQ(o->samples[2].flags, kTauOutOfRange);
        ASSERT_EQ(o->ends.size(), 1u);
        const RunEnd& end = o->ends[0];
        EXPECT_EQ(end.reason, RunEndReason::Stopped);
        EXPECT_EQ(end.endClock, stoppedAt);
        EXPECT_EQ(end.lengthMs, stoppedAt - start);
        EXPECT_EQ(end.samples, 3);
        EXPECT_EQ(end.points, doc->m_count);
        EXPECT_EQ(end.tauOutOfRange, 1);
    }
    EXPECT_EQ(rc->LastRun().endClock, stoppedAt);
    rc->RemoveObserver(&first);
    rc->RemoveObserver(&second);
}

TEST_F(RunControlTest, RunEndingWhileStopQuestionIsOpenStopsWithoutAsking) {
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "then Yes" : "then No");
        StartSim();
        settings.m_t0 = 0;
        ConnectAndStart();
        Tick();
        int questionsDuring = -1;
        view.answer = [&] {
            // The message loop of the open question keeps delivering ticks.
            Tick();
            Tick(0, 5000);
            questionsDuring = view.questions;
            return yes;
        };
        view.questions = 0;
        rc->OnStop();
        EXPECT_EQ(questionsDuring, 1); // the tick's stop asked nothing
        EXPECT_FALSE(rc->IsMeasuring());
        EXPECT_EQ(rc->SampleCount(), 2);
        ExpectControls(true, false, true, false, true);
        ExpectDocumentThinned();
        rc->OnDisconnect();
        sim.reset();
    }
}

TEST_F(RunControlTest, FiveByteReadingIsDroppedAndSamplingGoesOn) {
    SimOptions options;
    options.extraByteAfterReading = 1;
    StartSim(options);
    ConnectAndStart();
    Tick();  // reading 0
    Tick(5); // reading 1 with a fifth byte: dropped, fresh trigger
    EXPECT_EQ(rc->SampleCount(), 1);
    // The simulator counts a trigger once its reading is on the way.
    ASSERT_EQ(WaitForBytes(kReadingBytes), kReadingBytes);
    EXPECT_EQ(sim->TriggersReceived(), 3);
    Tick(); // reading 2
    Tick(); // reading 3
    const std::vector<RawReading> sent = sim->SentReadings();
    ExpectSamples({sent[0], sent[2], sent[3]});
}

TEST_F(RunControlTest, ReadingMissingAByteIsAbandonedAfterTheTimeout) {
    SimOptions options;
    options.lostByteInReading = 1;
    StartSim(options);
    ConnectAndStart();
    Tick();
    Tick(3); // partial input first seen here
    EXPECT_EQ(sim->TriggersReceived(), 2);
    Tick(3, kReadingTimeoutMs); // exactly the time-out: still waiting
    EXPECT_EQ(sim->TriggersReceived(), 2);
    Tick(3, 1); // beyond it: dropped and asked again
    // The simulator counts a trigger once its reading is on the way.
    ASSERT_EQ(WaitForBytes(kReadingBytes), kReadingBytes);
    EXPECT_EQ(sim->TriggersReceived(), 3);
    Tick();
    Tick();
    const std::vector<RawReading> sent = sim->SentReadings();
    ExpectSamples({sent[0], sent[2], sent[3]});
    EXPECT_TRUE(rc->IsMeasuring());
}

// Ticks on a dead line used to go on storing nothing until the run's time was up, with nothing
// said: the run must end on the tick that finds the line gone, keep its samples and say so.
TEST_F(RunControlTest, UnpluggedAdapterEndsTheRunAtOnceAndKeepsTheSamples) {
    SimOptions options;
    options.hangUpAfterReadings = 3;
    StartSim(options);
    settings.m_t0 = 0.5; // 35 s
    ConnectAndStart();
    Tick();
    Tick();
    Tick();
    ASSERT_TRUE(sim->HungUp());
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_LT(clock.now, rc->PlannedEnd());
    ExpectSamples(FirstSent(3));
    ExpectDocumentThinned();
    const RunReport& report = rc->LastRun();
    EXPECT_EQ(report.reason, RunEndReason::InstrumentLost);
    EXPECT_EQ(report.samples, 3);
    EXPECT_EQ(report.lengthMs, 3 * kTickMs);
    EXPECT_TRUE(report.gaps.empty());
    // Ending the run is not a question to ask: nothing was asked, nothing shown by run control.
    EXPECT_EQ(view.questions, 0);
    // The dead line is closed: a new Connect is the way on, not a Start on nothing.
    EXPECT_TRUE(rc->InstrumentLost());
    EXPECT_FALSE(port.IsOpen());
    ExpectControls(false, false, false, true, false);

    char path[] = "/tmp/velk-unplugged-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string error;
    EXPECT_TRUE(doc->OnSaveDocument(path, &error)) << error;
    std::remove(path);
}

// A word at the end of its scale is a reading the range cut off. Each such sample must be kept
// and marked (Tau, D or both), and the marks must follow the kept points through the thinning.
TEST_F(RunControlTest, OutOfRangeReadingsAreKeptMarkedAndCounted) {
    SimOptions options;
    options.scriptedReadings = {{30000, 20000}, {0xffff, 30000}, {40000, 0},
                                {0, 0xffff},    {35000, 50000},  {0xffff, 0xffff}};
    StartSim(options);
    settings.m_dThreshold = 0;
    settings.m_tauThreshold = 0;
    ConnectAndStart();
    for (int i = 0; i < 6; ++i) {
        Tick();
    }
    const std::uint8_t both = kTauOutOfRange | kDOutOfRange;
    const std::uint8_t expected[] = {0, kTauOutOfRange, kDOutOfRange, both, 0, both};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rc->Samples()[i].flags, expected[i]) << i;
    }
    rc->OnStop();
    ExpectSamples(FirstSent(6));
    const RunReport& report = rc->LastRun();
    EXPECT_EQ(report.reason, RunEndReason::Stopped);
    EXPECT_EQ(report.tauOutOfRange, 3);
    EXPECT_EQ(report.dOutOfRange, 3);
    // Threshold 0 keeps every distinct sample, each with its marks.
    ASSERT_EQ(doc->m_count, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(doc->m_flags[i], expected[i]) << i;
    }
}

// A silent stretch with the line up is not an end: the run goes on, and each gap of more than
// 3 s is kept with its start and length, a silent end of the run too.
TEST_F(RunControlTest, SilentStretchesAreReportedAndTheRunGoesOn) {
    StartSim();
    settings.m_t0 = 0.5; // 35 s
    ConnectAndStart();
    Tick();                    // 300 ms
    Tick(kReadingBytes, 3000); // exactly 3 s of silence: not yet a gap
    Tick(kReadingBytes, 4500); // from 3.3 s, 4.5 s long
    EXPECT_TRUE(rc->IsMeasuring());
    EXPECT_EQ(rc->SampleCount(), 3);
    // No reading after that: the run's end is silent too.
    clock.now = rc->PlannedEnd();
    rc->OnTimer();
    ASSERT_FALSE(rc->IsMeasuring());
    const RunReport& report = rc->LastRun();
    EXPECT_EQ(report.reason, RunEndReason::Time);
    ASSERT_EQ(report.gaps.size(), 2u);
    EXPECT_EQ(report.gaps[0].startMs, 3300);
    EXPECT_EQ(report.gaps[0].lengthMs, 4500);
    EXPECT_EQ(report.gaps[1].startMs, 7800);
    EXPECT_EQ(report.gaps[1].lengthMs, report.lengthMs - 7800);
}

TEST_F(RunControlTest, FullCapacityEndsOnTheTickAfterTheLastSample) {
    StartSim();
    settings.m_t0 = 100; // longer than 16384 ticks
    ConnectAndStart();
    // A whole run of pty round trips: nothing outside run control may move its count on.
    for (int i = 0; i < kCapacity; ++i) {
        Tick();
    }
    ASSERT_EQ(rc->SampleCount(), kCapacity);
    EXPECT_EQ(doc->m_count, kCapacity);
    EXPECT_TRUE(rc->IsMeasuring());
    const std::vector<Sample> last = Convert({sim->SentReadings()[kCapacity - 1]}, settings);
    EXPECT_EQ(rc->Samples()[kCapacity - 1].d, last[0].d);
    EXPECT_EQ(doc->m_tau[kCapacity - 1], last[0].tau);
    const int triggers = sim->TriggersReceived();
    Tick(); // the reading of the last trigger waits, but there is no room for it
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_EQ(view.questions, 0);
    EXPECT_EQ(rc->SampleCount(), kCapacity);
    EXPECT_EQ(sim->TriggersReceived(), triggers);
    EXPECT_EQ(port.BytesWaiting(), 0);
}

} // namespace
