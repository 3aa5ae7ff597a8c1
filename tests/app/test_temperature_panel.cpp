// SPDX-License-Identifier: GPL-3.0-or-later
// The main window under --demo with its simulated thermometer: the Temperature panel, the status
// bar and the run's samples all carry the temperature.
#include "FakeClock.h"
#include "MainFrame.h"
#include "RunControl.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "SimulatedSerialPort.h"
#include "StatusPanel.h"
#include "TemperaturePanel.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class TemperaturePanelTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    FakeClock clock;
    CSimulatedSerialPort port;
    std::unique_ptr<CMainFrame> frame;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
        // The profile the program reads (a registry key on Windows, which setPath does not move).
        OpenProfile()->clear();
        port.SetSettleTime(0);
        port.SetIdleClock([this] { return clock.now; });
        frame = std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>(), nullptr, &port);
        frame->GetView()->SetRunClock(&clock);
        frame->InitialUpdateView();
        frame->resize(1100, 800);
        frame->show();
    }
    void TearDown() override { frame.reset(); }

    CVelkView& View() { return *frame->GetView(); }
    void Tick() {
        clock.now += kTickMs;
        View().OnTimer();
    }
};

// --demo gives the run a thermometer: the panel and the status bar show its temperature, and
// every sample of the run carries it, judged against the set-point typed in the dialog.
TEST_F(TemperaturePanelTest, DemoRunCarriesItsTemperatureEverywhere) {
    View().m_settings.m_tempSetC = 25.0;
    View().m_settings.m_tempTolK = 0.2;
    for (const auto& [id, text] : {std::pair{IDC_T0, "0"}, {IDC_T1, "0.1"}, {IDC_T2, "0.05"}}) {
        qobject_cast<QLineEdit*>(View().Control(id))->setText(QString::fromLatin1(text));
    }
    View().OnConnect();
    ASSERT_TRUE(View().Run().IsConnected());
    Tick();
    Tick();
    CTemperaturePanel* panel = frame->TemperaturePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->Text().contains(QStringLiteral("°C"))) << panel->Text().toStdString();
    qobject_cast<QPushButton*>(View().Control(IDC_START))->click();
    ASSERT_TRUE(View().IsMeasuring());
    while (View().IsMeasuring()) {
        Tick();
    }
    ASSERT_GT(View().Run().SampleCount(), 20);
    for (const RunSample& s : View().Run().Samples()) {
        EXPECT_NEAR(s.tempC, 25.02, 0.031) << s.index;
    }
    const RunTemperature& t = View().Run().LastRun().temp;
    EXPECT_EQ(t.source, TempSource::Probe);
    EXPECT_EQ(t.readings, View().Run().SampleCount());
    auto* status = frame->findChild<CStatusPanel*>();
    ASSERT_NE(status, nullptr);
    status->Refresh();
    EXPECT_TRUE(status->Text().contains(QStringLiteral("°C"))) << status->Text().toStdString();
    // The picture for the user guide, when asked for.
    if (const char* shot = std::getenv("VELK_TEMPERATURE_SHOT")) {
        panel->Refresh();
        frame->grab().save(QString::fromLocal8Bit(shot));
    }
}

// A thermometer port that cannot be opened is said in the panel, and the run goes on without.
TEST_F(TemperaturePanelTest, UnopenableThermometerIsSaidAndTheRunGoesOn) {
    ThermometerSettings settings;
    settings.device = (dir.path() + QStringLiteral("/no-such-tty")).toStdString();
    CTemperaturePanel panel(&View(), nullptr);
    panel.SetSettings(settings);
    View().OnConnect();
    panel.Refresh();
    EXPECT_TRUE(panel.Problem().contains(QStringLiteral("cannot be opened")))
        << panel.Problem().toStdString();
    EXPECT_TRUE(prompts.asked.empty()) << "a thermometer's trouble is no message box";
}

// Whether the strip on the screen, as its paints built it, is the picture it paints whole.
bool StripOnScreenIsWhole(QWidget& strip) {
    const QPoint at = strip.mapTo(strip.window(), QPoint());
    const QImage built =
        strip.screen()
            ->grabWindow(strip.window()->winId(), at.x(), at.y(), strip.width(), strip.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    const QImage whole = strip.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !built.isNull() && built == whole;
}

// Each tick painted the whole strip anew, the largest cost of a run after the plot. A tick that
// adds a sample paints only the stretch it adds, a tick that adds nothing paints nothing, and
// what those stretches build on the screen is the picture the strip paints whole.
TEST_F(TemperaturePanelTest, StripPaintsOnlyWhatANewSampleAdds) {
    class CPaints final : public QObject {
      public:
        std::vector<QRect> rects;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                rects.push_back(static_cast<QPaintEvent*>(event)->rect());
            }
            return false;
        }
    } paints;
    View().m_settings.m_tempSetC = 25.0;
    View().m_settings.m_tempTolK = 0.2;
    for (const auto& [id, text] : {std::pair{IDC_T0, "0"}, {IDC_T1, "0.1"}, {IDC_T2, "0.05"}}) {
        qobject_cast<QLineEdit*>(View().Control(id))->setText(QString::fromLatin1(text));
    }
    View().OnConnect();
    Tick();
    qobject_cast<QPushButton*>(View().Control(IDC_START))->click();
    ASSERT_TRUE(View().IsMeasuring());
    Tick();
    Tick();
    auto* strip = frame->findChild<CTemperatureStrip*>();
    ASSERT_NE(strip, nullptr);
    QCoreApplication::processEvents();
    strip->installEventFilter(&paints);
    int ticks = 0;
    for (; ticks < 30 && View().IsMeasuring(); ++ticks) {
        Tick();
        QCoreApplication::processEvents();
    }
    // Now and then the column is laid out again and the strip painted whole; a tick's own
    // paint is the few pixels its sample adds.
    ASSERT_FALSE(paints.rects.empty());
    int painted = 0;
    for (const QRect& r : paints.rects) {
        painted += r.width();
    }
    EXPECT_LT(painted, ticks * strip->width() / 4)
        << ticks << " ticks painted " << paints.rects.size() << " times, " << painted << " px";
    EXPECT_TRUE(StripOnScreenIsWhole(*strip));
    while (View().IsMeasuring()) {
        Tick();
    }
    QCoreApplication::processEvents();
    paints.rects.clear();
    Tick();
    Tick();
    QCoreApplication::processEvents();
    EXPECT_TRUE(paints.rects.empty())
        << "idle ticks painted the strip " << paints.rects.size() << " times";
    strip->removeEventFilter(&paints);

    // Another run opened in its place, as long and on the same scale: what is on the screen is
    // that run, not the old one's picture kept.
    std::vector<RunSample> other(View().Run().Samples().begin(), View().Run().Samples().end());
    for (std::size_t i = 0; i < other.size(); ++i) {
        other[i].tempC = 24.8 + 0.4 * static_cast<double>(i % 9) / 8.0;
    }
    ASSERT_TRUE(View().Run().LoadRun(other, View().Run().LastRun()));
    frame->TemperaturePanel()->Refresh();
    QCoreApplication::processEvents();
    EXPECT_TRUE(StripOnScreenIsWhole(*strip));
}

} // namespace
