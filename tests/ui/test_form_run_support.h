// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A form connected to the simulated instrument on a pseudo-terminal, with the run's clock in the
// test's hand: shared by the tests that drive whole runs through the form.

#include "test_velkview_support.h"

#include "AnalysisPanel.h"
#include "AnalysisWorker.h"

#include "FakeClock.h"
#include "InstrumentSimulator.h"
#include "PortTestSupport.h"
#include "SerialPort.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <thread>

// Delivers the worker's results until it has nothing running or waiting; false after 20 s.
// Only the worker's own events: the form's run timer must not take a sample meanwhile.
inline bool WaitForWorker(const CAnalysisPanel& panel) {
    CAnalysisWorker& target = panel.Worker();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (target.IsBusy() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        QCoreApplication::sendPostedEvents(&target);
    }
    return !target.IsBusy();
}

// The form with panel in its side column, shown as a window and saved to path (a PNG), as the
// user guide's pictures are made. The form is handed back to its owner after.
inline bool SaveFormPicture(CVelkView& view, QWidget& panel, const QString& path) {
    QWidget window;
    view.setParent(&window);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&view);
    view.AddSidePanel(&panel, QStringLiteral("Analysis"));
    window.resize(view.sizeHint());
    window.show();
    QApplication::processEvents();
    const bool saved = window.grab().save(path);
    view.setParent(nullptr);
    return saved;
}

class SimulatedRunTest : public FormTest {
  protected:
    std::unique_ptr<CInstrumentSimulator> sim;
    FakeClock clock;
    int stateSignals = 0;
    QTemporaryDir dir;

    void SetUp() override {
        FormTest::SetUp();
        view->SetRunClock(&clock);
        QObject::connect(view.get(), &CVelkView::runStateChanged, [this] { ++stateSignals; });
        g_serialPort.SetSettleTime(0);
        g_serialPort.SetReadTimeouts(kAnsweringPeerTimeouts);
    }

    void TearDown() override {
        view->OnDisconnect();
        FormTest::TearDown();
        g_serialPort.Close();
        g_serialPort.SetPortOverrides({});
        sim.reset();
    }

    void StartSim(const SimOptions& options = {}) {
        sim = std::make_unique<CInstrumentSimulator>(options);
        ASSERT_TRUE(sim->Start());
        RouteCom1(g_serialPort, sim->SlavePath());
        view->m_settings.m_comPort = 0;
    }

    // Bounded real-time poll for the instrument's reading, so a tick under the fake clock does
    // not race the pty.
    void WaitForReading() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_serialPort.BytesWaiting() < kReadingBytes &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_EQ(g_serialPort.BytesWaiting(), kReadingBytes);
    }

    void Tick() {
        clock.now += kTickMs;
        if (view->Run().IsMeasuring() && clock.now < view->Run().PlannedEnd()) {
            WaitForReading();
        }
        view->OnTimer();
    }
};
