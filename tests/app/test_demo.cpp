// SPDX-License-Identifier: GPL-3.0-or-later
// velk --demo: the simulated instrument in process, following the form's run times.
#include "Conversion.h"
#include "FakeClock.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "SimulatedSerialPort.h"
#include "StatusPanel.h"
#include "VelkApp.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// A decoded rate is exact to a count of the D word, about 1e-4 1/s.
constexpr double kRateCount = 2e-4;

class DemoTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    FakeClock clock;
    CSimulatedSerialPort port{Noiseless()};
    std::unique_ptr<CVelkDoc> doc = std::make_unique<CVelkDoc>();
    std::unique_ptr<CVelkView> view;

    static SimOptions Noiseless() {
        SimOptions options;
        options.noise = 0.0;
        return options;
    }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
        // The profile the program reads (a registry key on Windows, which setPath does not move).
        OpenProfile()->clear();
        view = std::make_unique<CVelkView>(doc.get(), port, RunSettings{});
        view->OnInitialUpdate();
        view->SetRunClock(&clock);
        port.SetSettleTime(0);
        port.SetIdleClock([this] { return clock.now; });
        FollowTheFormTimes(port, *view);
    }
    void TearDown() override { view.reset(); }

    // One run with the form's T0, T1 and T2 as typed; the shear rates the instrument sent.
    std::vector<double> Run(const char* t0, const char* t1, const char* t2) {
        for (const auto& [id, text] : {std::pair{IDC_T0, t0}, {IDC_T1, t1}, {IDC_T2, t2}}) {
            qobject_cast<QLineEdit*>(view->Control(id))->setText(QString::fromLatin1(text));
        }
        const std::size_t before = port.Instrument().SentReadings().size();
        qobject_cast<QPushButton*>(view->Control(IDC_START))->click();
        EXPECT_TRUE(view->IsMeasuring());
        while (view->IsMeasuring()) {
            clock.now += kTickMs;
            view->OnTimer();
        }
        std::vector<double> rates;
        const std::vector<RawReading>& sent = port.Instrument().SentReadings();
        for (std::size_t k = before; k < sent.size(); ++k) {
            rates.push_back(ConvertReading(sent[k].rawTau, sent[k].rawD, 0, 0, 0).d);
        }
        return rates;
    }
};

// The demo instrument ramped 0 -> 3.3 -> 0 1/s every 4.8 s whatever the form said, so a 65 s
// run showed thirteen loops and the next run began mid-cycle. Each Start's times now make
// the program: rest T0, up over T1, hold T2, down over T1, then rest.
TEST_F(DemoTest, EachStartRunsTheProgramOfTheFormsTimes) {
    view->OnConnect();
    ASSERT_TRUE(prompts.asked.empty());

    // T1 0.01 min: 0.6 s up, 0.6 s down; a reading every 300 ms.
    const std::vector<double> first = Run("0", "0.01", "0");
    ASSERT_GE(first.size(), 8u);
    const std::vector<double> expected = {0.0, 3.3 / 2, 3.3, 3.3 / 2, 0.0, 0.0};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(first[k], expected[k], 0.01) << k;
    }
    EXPECT_NEAR(first.back(), 0.0, kRateCount);

    // Idle between runs; the second run's program starts with it and follows its times:
    // 0.3 s rest, 1.2 s up, 0.6 s hold.
    clock.now += 3000;
    const std::vector<double> second = Run("0.005", "0.02", "0.01");
    ASSERT_GE(second.size(), 12u);
    EXPECT_NEAR(second[0], 0.0, kRateCount);
    EXPECT_NEAR(second[1], 0.0, kRateCount);
    EXPECT_NEAR(second[3], 3.3 / 2, 0.01);
    for (const std::size_t k : {5u, 6u, 7u}) {
        EXPECT_NEAR(second[k], 3.3, 0.01) << k;
    }
    EXPECT_LT(second[8], 3.2);
    EXPECT_NEAR(second.back(), 0.0, kRateCount);
    view->OnDisconnect();
}

// Under velk --demo the status line said "Connected to COM1 (/dev/ttyS0)": a device of the
// platform that nothing went over. The simulated instrument is named as what it is, in the
// status line and in the archive's device column alike.
TEST_F(DemoTest, StatusLineSaysTheInstrumentIsSimulated) {
    CStatusPanel status(view.get());
    view->OnConnect();
    ASSERT_TRUE(view->Run().IsConnected());
    EXPECT_EQ(port.LastDevice(), "simulated");
    status.Refresh();
    EXPECT_EQ(status.Text(), QStringLiteral("Connected to COM1 (simulated)"));
    view->OnDisconnect();
}

} // namespace
