// SPDX-License-Identifier: GPL-3.0-or-later
// A run's temperature: the simulated instrument and the simulated thermometer each on a pty of
// their own, run control on the fake clock. Under wine the simulators run on the Linux side
// (scripts/test-windows.sh) and the two lines are COM ports read through the Win32 backend.
#include "RunControl.h"

#include "FakeClock.h"
#include "PortTestSupport.h"
#include "SerialPort.h"
#include "SimulatedThermometer.h"
#include "VelkDoc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fstream>
#else
#include "InstrumentSimulator.h"
#include "ThermometerSimulator.h"
#endif

namespace {

#ifdef _WIN32
// The COM port named in variable, as the Win32 backend opens it; empty when it is not set.
std::string ComPort(const char* variable) {
    const char* name = std::getenv(variable);
    return name == nullptr ? std::string() : std::string(name);
}

// The simulated instrument: one velk-sim that every case connects to anew.
class CInstrumentPeer {
  public:
    bool Start() {
        m_device = ComPort("VELK_TEST_COM_RUN");
        return !m_device.empty();
    }
    const std::string& Device() const { return m_device; }

  private:
    std::string m_device;
};

// The thermometer: a velk-sim whose bath follows a file this test writes, or, for a fault, one
// per mode that falls into it after four answers at 25 degrees.
class CThermometerPeer {
  public:
    explicit CThermometerPeer(ThermometerSimOptions options) : m_options(options) {}
    bool Start() {
        const char* variable = "VELK_TEST_COM_RUN_THERMO";
        switch (m_options.fault) {
        case ThermometerFault::None:
            break;
        case ThermometerFault::Silence:
            variable = m_options.faultAfter == 0 ? "VELK_TEST_COM_RUN_THERMO_MUTE"
                                                 : "VELK_TEST_COM_RUN_THERMO_SILENT";
            break;
        case ThermometerFault::Garbage:
            variable = "VELK_TEST_COM_RUN_THERMO_GARBAGE";
            break;
        case ThermometerFault::HangUp:
            variable = "VELK_TEST_COM_RUN_THERMO_HANGUP";
            break;
        }
        const char* bath = std::getenv("VELK_TEST_RUN_BATH");
        const std::string com = ComPort(variable);
        if (com.empty() || bath == nullptr) {
            return false;
        }
        // What scripts/test-windows.sh started the fault modes with.
        const bool mute = m_options.fault == ThermometerFault::Silence && m_options.faultAfter == 0;
        if (m_options.fault != ThermometerFault::None &&
            ((m_options.faultAfter != 4 && !mute) || m_options.temperatureC != 25.0)) {
            return false;
        }
        m_device = "\\\\.\\" + com;
        m_bath = bath;
        if (m_options.fault == ThermometerFault::None) {
            SetTemperature(m_options.temperatureC);
        }
        return true;
    }
    const std::string& Device() const { return m_device; }
    void SetTemperature(double celsius) {
        std::ofstream(m_bath, std::ios::trunc) << celsius << '\n';
    }
    // Across processes only the port tells, once a read has failed (see Tick).
    bool HungUp() const { return false; }

  private:
    ThermometerSimOptions m_options;
    std::string m_device;
    std::string m_bath;
};
#else
class CInstrumentPeer {
  public:
    bool Start() { return m_sim.Start(); }
    std::string Device() const { return m_sim.SlavePath(); }

  private:
    CInstrumentSimulator m_sim;
};

class CThermometerPeer {
  public:
    explicit CThermometerPeer(ThermometerSimOptions options) : m_sim(options) {}
    bool Start() { return m_sim.Start(); }
    std::string Device() const { return m_sim.SlavePath(); }
    void SetTemperature(double celsius) { m_sim.SetTemperature(celsius); }
    bool HungUp() const { return m_sim.HungUp(); }

  private:
    CThermometerSimulator m_sim;
};
#endif

class TempView : public IRunView {
  public:
    void EnableStart(bool e) override { start = e; }
    void EnableStop(bool e) override { stop = e; }
    void EnableTrackbar(bool) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void Invalidate() override {}
    void ShowMessage(const std::string& text, const std::string&) override {
        messages.push_back(text);
    }
    bool AskYesNo(const std::string&) override { return true; }
    bool SetTimer(int, int) override { return true; }
    void KillTimer(int) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    bool ReadForm() override { return true; }
    void WriteForm() override {}
    void TemperatureWait(std::int64_t remainingMs, bool inTolerance) override {
        waits.push_back({remainingMs, inTolerance});
    }
    void ThermometerNoted(const ThermometerNote& note) override { notes.push_back(note.event); }

    bool start = false, stop = false;
    std::vector<std::string> messages;
    std::vector<std::pair<std::int64_t, bool>> waits;
    std::vector<ThermometerEvent> notes;
};

class RunTemperatureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start()) << "no simulated instrument (under wine: scripts/test-windows.sh)";
        RouteCom1(port, sim.Device());
        port.SetSettleTime(0);
        port.SetReadTimeouts({2000, 0, 0});
        settings.m_comPort = 0;
        settings.m_t0 = 0.1; // 6 s + 5 s
        settings.m_tempSetC = 25.0;
        settings.m_tempTolK = 0.2;
        rc = std::make_unique<CRunControl>(*doc, port, settings, view, &clock);
    }

    void StartThermometer(ThermometerSimOptions options) {
        thermo = std::make_unique<CThermometerPeer>(options);
        ASSERT_TRUE(thermo->Start()) << "no simulated thermometer for these options";
        ThermometerSettings s;
        s.device = thermo->Device();
        thermometer = std::make_unique<CThermometer>(*thermoPort, s);
        ASSERT_TRUE(thermometer->Open());
        rc->SetThermometer(thermometer.get());
    }

    // Bounded real-time wait for a peer's bytes, so a tick of the fake clock does not race the
    // pty: the instrument's reading while measuring, the thermometer's answer to its query.
    static void WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    void Tick() {
        clock.now += kTickMs;
        if (rc->IsMeasuring()) {
            WaitFor([this] { return port.BytesWaiting() >= kReadingBytes; });
        }
        if (thermometer && thermometer->AwaitingAnswer() && !thermo->HungUp() &&
            !thermoPort->IsHungUp()) {
            // An answer ends in LF; its bytes come in one write.
            WaitFor([this] { return thermoPort->BytesWaiting() > 0; });
        }
        rc->OnTimer();
    }

    void TickFor(std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += kTickMs) {
            Tick();
        }
    }

    void ConnectAndWarm() {
        rc->OnConnect();
        ASSERT_TRUE(rc->IsConnected());
        // Idle ticks read the thermometer before Start, so the first sample has its value.
        TickFor(900);
    }

    void RunToEnd() {
        for (int i = 0; i < 200 && rc->IsMeasuring(); ++i) {
            Tick();
        }
        ASSERT_FALSE(rc->IsMeasuring());
    }

    CInstrumentPeer sim;
    std::unique_ptr<CThermometerPeer> thermo;
    const std::unique_ptr<ISerialPort> portOwner = CreateSerialPort();
    ISerialPort& port = *portOwner;
    const std::unique_ptr<ISerialPort> thermoPort = CreateSerialPort();
    std::unique_ptr<CThermometer> thermometer;
    std::unique_ptr<CVelkDoc> doc = std::make_unique<CVelkDoc>();
    RunSettings settings;
    TempView view;
    FakeClock clock;
    std::unique_ptr<CRunControl> rc;
};

bool HasWarning(const RunEnd& end, const std::string& words) {
    for (const std::string& w : RunWarnings(end)) {
        if (w.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Every sample carries the thermometer's latest reading: a run whose samples lost it could not
// be compared with another.
TEST_F(RunTemperatureTest, EverySampleCarriesTheLatestReading) {
    ThermometerSimOptions options;
    options.temperatureC = 24.96;
    StartThermometer(options);
    ConnectAndWarm();
    ASSERT_EQ(rc->CurrentTemperature(), 24.96);
    rc->OnStart();
    ASSERT_TRUE(rc->IsMeasuring());
    RunToEnd();
    ASSERT_GT(rc->SampleCount(), 10);
    for (const RunSample& s : rc->Samples()) {
        EXPECT_DOUBLE_EQ(s.tempC, 24.96) << s.index;
        EXPECT_EQ(s.flags & kTempOutOfTolerance, 0) << s.index;
    }
    const RunTemperature& t = rc->LastRun().temp;
    EXPECT_EQ(t.source, TempSource::Probe);
    EXPECT_EQ(t.readings, rc->SampleCount());
    EXPECT_EQ(t.missing, 0);
    EXPECT_DOUBLE_EQ(t.MeanC(), 24.96);
    EXPECT_TRUE(RunWarnings(rc->LastRun()).empty());
    EXPECT_EQ(TemperatureLine(t), "24.96 \u00b0C, set 25.00 \u00b1 0.20 \u00b0C, thermometer");
    EXPECT_TRUE(view.notes.empty());
}

// A bath that drifts out of tolerance mid-run marks the samples taken outside and warns; the
// document's points keep only out-of-range marks, so plots and fits still use them.
TEST_F(RunTemperatureTest, DriftOutOfToleranceIsFlaggedAndWarned) {
    StartThermometer({});
    ConnectAndWarm();
    rc->OnStart();
    TickFor(3000);
    thermo->SetTemperature(25.45);
    RunToEnd();
    int flagged = 0;
    for (const RunSample& s : rc->Samples()) {
        const bool outside = std::fabs(s.tempC - 25.0) > 0.2;
        EXPECT_EQ((s.flags & kTempOutOfTolerance) != 0, outside) << s.index;
        flagged += outside ? 1 : 0;
    }
    EXPECT_GT(flagged, 5);
    EXPECT_EQ(rc->LastRun().temp.outOfTolerance, flagged);
    EXPECT_DOUBLE_EQ(rc->LastRun().temp.maxC, 25.45);
    EXPECT_TRUE(HasWarning(rc->LastRun(), "out of tolerance"));
    EXPECT_NE(RunEndSummary(rc->LastRun()).find("out of tolerance"), std::string::npos);
    for (int i = 0; i < doc->m_count; ++i) {
        EXPECT_EQ(doc->m_flags[i] & kTempOutOfTolerance, 0) << i;
    }
}

struct LostCase {
    const char* name;
    ThermometerFault fault;
    ThermometerEvent told;
};

class ThermometerLost : public RunTemperatureTest,
                        public ::testing::WithParamInterface<LostCase> {};

// A thermometer that falls silent, hangs up or talks garbage mid-run is told of, and the run
// goes on to its planned end with the samples after it left without a temperature.
TEST_P(ThermometerLost, IsWarnedOfWhileTheRunGoesOn) {
    ThermometerSimOptions options;
    options.fault = GetParam().fault;
    options.faultAfter = 4;
    StartThermometer(options);
    ConnectAndWarm();
    rc->OnStart();
    RunToEnd();
    EXPECT_EQ(rc->LastRun().reason, RunEndReason::Time);
    ASSERT_FALSE(view.notes.empty());
    EXPECT_EQ(view.notes.front(), GetParam().told);
    const std::vector<RunSample> samples(rc->Samples().begin(), rc->Samples().end());
    ASSERT_GT(samples.size(), 20U);
    EXPECT_DOUBLE_EQ(samples.front().tempC, 25.0);
    EXPECT_TRUE(std::isnan(samples.back().tempC)) << "a stale reading passed for a new one";
    EXPECT_GT(rc->LastRun().temp.missing, 0);
    EXPECT_TRUE(HasWarning(rc->LastRun(), "gave no temperature"));
    EXPECT_TRUE(view.messages.empty()) << "a thermometer's trouble is no message box";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ThermometerLost,
    ::testing::Values(LostCase{"Silence", ThermometerFault::Silence, ThermometerEvent::Silent},
                      LostCase{"HangUp", ThermometerFault::HangUp, ThermometerEvent::HungUp},
                      LostCase{"Garbage", ThermometerFault::Garbage, ThermometerEvent::Garbage}),
    [](const ::testing::TestParamInfo<LostCase>& info) { return info.param.name; });

// Start waits until the temperature has stayed within its tolerance for the set time, counts
// down meanwhile, and starts over when the bath leaves the tolerance again.
TEST_F(RunTemperatureTest, StartWaitsForASteadyTemperature) {
    settings.m_tempWaitS = 5.0;
    ThermometerSimOptions options;
    options.temperatureC = 26.0;
    StartThermometer(options);
    ConnectAndWarm();
    rc->OnStart();
    EXPECT_TRUE(rc->WaitingForTemperature());
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_FALSE(view.start);
    EXPECT_TRUE(view.stop) << "Stop must call the wait off";
    TickFor(3000);
    EXPECT_FALSE(rc->IsMeasuring()) << "started outside the tolerance";
    EXPECT_EQ(view.waits.back(), std::make_pair(std::int64_t{5000}, false));

    thermo->SetTemperature(25.1);
    TickFor(2100); // two intervals: the reading after the change has come
    ASSERT_TRUE(view.waits.back().second);
    EXPECT_LT(view.waits.back().first, 5000);
    thermo->SetTemperature(24.5); // out again: the countdown starts over
    TickFor(1500);                // an interval and a tick: the new reading has come
    EXPECT_FALSE(view.waits.back().second);
    thermo->SetTemperature(25.0);
    for (int i = 0; i < 40 && !rc->IsMeasuring(); ++i) {
        Tick();
    }
    ASSERT_TRUE(rc->IsMeasuring());
    EXPECT_FALSE(rc->WaitingForTemperature());
    EXPECT_GE(view.waits.back().first, 0);
    RunToEnd();
    EXPECT_FALSE(rc->LastRun().temp.waitSkipped);
    EXPECT_TRUE(RunWarnings(rc->LastRun()).empty());
}

// Start now skips the wait and the run says so; Stop during the wait calls the run off.
TEST_F(RunTemperatureTest, StartNowSkipsTheWaitAndIsRecorded) {
    settings.m_tempWaitS = 60.0;
    StartThermometer({});
    ConnectAndWarm();
    rc->OnStart();
    ASSERT_TRUE(rc->WaitingForTemperature());
    rc->OnStop();
    EXPECT_FALSE(rc->WaitingForTemperature());
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_TRUE(view.start);

    rc->OnStart();
    ASSERT_TRUE(rc->WaitingForTemperature());
    EXPECT_TRUE(rc->StartNow());
    ASSERT_TRUE(rc->IsMeasuring());
    RunToEnd();
    EXPECT_TRUE(rc->LastRun().temp.waitSkipped);
    EXPECT_TRUE(HasWarning(rc->LastRun(), "Start now"));
}

// A Start right after Connect, before the thermometer's first answer: the first samples were
// taken without a temperature and the run ended with a warning about it. Start now waits for
// that answer, and a thermometer that never gives one holds the run up no longer than its
// time-out.
struct FirstReadingCase {
    const char* name;
    ThermometerFault fault;
    bool everySampleHasATemperature;
};

class StartRightAfterConnect : public RunTemperatureTest,
                               public ::testing::WithParamInterface<FirstReadingCase> {};

TEST_P(StartRightAfterConnect, WaitsForTheFirstReading) {
    ThermometerSimOptions options;
    options.fault = GetParam().fault;
    StartThermometer(options);
    rc->OnConnect();
    ASSERT_TRUE(rc->IsConnected());
    rc->OnStart();
    ASSERT_TRUE(rc->WaitingForFirstReading());
    EXPECT_FALSE(rc->IsMeasuring());
    EXPECT_FALSE(view.start);
    EXPECT_TRUE(view.stop) << "Stop must call the wait off";
    const std::int64_t asked = clock.now;
    for (int i = 0; i < 20 && !rc->IsMeasuring(); ++i) {
        Tick();
    }
    ASSERT_TRUE(rc->IsMeasuring());
    EXPECT_LE(clock.now - asked, thermometer->Settings().timeoutMs + kTickMs);
    while (rc->SampleCount() < 2 && rc->IsMeasuring()) {
        Tick();
    }
    ASSERT_TRUE(rc->StopRun());
    const RunSample& first = rc->Samples().front();
    EXPECT_EQ(!std::isnan(first.tempC), GetParam().everySampleHasATemperature);
    EXPECT_EQ(rc->LastRun().temp.missing == 0, GetParam().everySampleHasATemperature);
    EXPECT_FALSE(rc->LastRun().temp.waitSkipped) << "no wait for a steady temperature was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Thermometers, StartRightAfterConnect,
    ::testing::Values(FirstReadingCase{"Answering", ThermometerFault::None, true},
                      FirstReadingCase{"Silent", ThermometerFault::Silence, false}),
    [](const ::testing::TestParamInfo<FirstReadingCase>& info) { return info.param.name; });

// Without a probe the typed-in temperature is every sample's, and is judged like a reading.
TEST_F(RunTemperatureTest, TypedTemperatureWithoutAProbe) {
    settings.m_tempTypedC = 25.5;
    rc->OnConnect();
    rc->OnStart();
    ASSERT_TRUE(rc->IsMeasuring()) << "no probe: nothing to wait for";
    RunToEnd();
    ASSERT_GT(rc->SampleCount(), 0);
    for (const RunSample& s : rc->Samples()) {
        EXPECT_DOUBLE_EQ(s.tempC, 25.5);
    }
    EXPECT_EQ(rc->LastRun().temp.source, TempSource::Typed);
    EXPECT_TRUE(HasWarning(rc->LastRun(), "out of tolerance"));
    EXPECT_EQ(TemperatureLine(rc->LastRun().temp),
              "25.50 \u00b0C, set 25.00 \u00b1 0.20 \u00b0C, typed in");
}

} // namespace
