// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs driven through the form against the simulated instrument on a pseudo-terminal,
// with the run's clock in the test's hand: the controls through every state, the progress bar,
// the repaints, the plot, the trackbar release and the saved file.

#include "AnalysisPanel.h"
#include "test_form_run_support.h"

#include "Conversion.h"
#include "DataFile.h"
#include "FlowCurvePlot.h"
#include "PainterSurface.h"
#include "PlotView.h"
#include "Reduction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

class FormRunTest : public SimulatedRunTest {
  protected:
    QAbstractButton* Button(int id) const {
        return qobject_cast<QAbstractButton*>(view->Control(id));
    }
    QSlider* Trackbar() const { return qobject_cast<QSlider*>(view->Control(IDC_REDUCTION)); }
    QProgressBar* Progress() const {
        return qobject_cast<QProgressBar*>(view->Control(IDC_PROGRESS));
    }

    // Start, Stop, trackbar, then Connect and Disconnect of the Tools menu.
    void ExpectControls(bool start, bool stop, bool trackbar, bool connect, bool disconnect) {
        EXPECT_EQ(Button(IDC_START)->isEnabled(), start);
        EXPECT_EQ(Button(IDC_STOP)->isEnabled(), stop);
        EXPECT_EQ(Trackbar()->isEnabled(), trackbar);
        EXPECT_EQ(view->OnUpdateConnect(), connect);
        EXPECT_EQ(view->OnUpdateDisconnect(), disconnect);
    }

    // Presses and releases the left button on the trackbar at x inside its groove.
    void ClickTrackbar(int x) {
        const QPoint at(x, Trackbar()->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, Trackbar()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, Trackbar()->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Trackbar(), &press);
        QApplication::sendEvent(Trackbar(), &release);
    }

    QPoint TrackbarHandleCentre() const {
        QStyleOptionSlider option;
        option.initFrom(Trackbar());
        option.orientation = Qt::Horizontal;
        option.minimum = Trackbar()->minimum();
        option.maximum = Trackbar()->maximum();
        option.sliderPosition = Trackbar()->value();
        option.sliderValue = Trackbar()->value();
        return Trackbar()
            ->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, Trackbar())
            .center();
    }

    // The document as the reduction of these samples with these thresholds must leave it.
    std::unique_ptr<CVelkDoc> Expected(const std::vector<Sample>& samples, double threshold) {
        std::vector<double> d, tau, ratio;
        for (const Sample& s : samples) {
            d.push_back(s.d);
            tau.push_back(s.tau);
            ratio.push_back(s.ratio);
        }
        auto expected = std::make_unique<CVelkDoc>();
        ReduceData(d.data(), tau.data(), ratio.data(), static_cast<int>(samples.size()), threshold,
                   threshold, *expected);
        return expected;
    }

    void ExpectDocument(const CVelkDoc& expected) {
        ASSERT_EQ(doc->m_count, expected.m_count);
        for (int i = 0; i < expected.m_count; ++i) {
            EXPECT_EQ(doc->m_d[i], expected.m_d[i]) << i;
            EXPECT_EQ(doc->m_tau[i], expected.m_tau[i]) << i;
            EXPECT_EQ(doc->m_ratio[i], expected.m_ratio[i]) << i;
        }
    }

    // What the form shows in its plot must be the flow-curve plot of the document, though the
    // form drew it bit by bit as the samples came.
    void ExpectPlotShowsDocument(int mode, bool withMarks = true) {
        CPlotView* shown = view->PlotView();
        const QImage form = shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage reference = CreateChartImage(form.width(), form.height());
        {
            QPainter painter(&reference);
            CPainterSurface surface(painter);
            CFlowCurvePlot plot;
            plot.SetSamples(doc->m_d, doc->m_tau, doc->m_ratio, doc->m_count,
                            withMarks ? doc->m_flags : nullptr);
            plot.SetMode(mode);
            plot.SetDResolution(DCountStep(view->m_settings.m_dRange));
            const FlowCurveFit& fit = view->FitCurve();
            plot.SetFit(fit.d, fit.tau, fit.name);
            const ChartRect rect = ChartRectInPicture(form.width(), form.height());
            if (!plot.Draw(surface, rect)) {
                surface.Rectangle(rect.left, rect.top, rect.right + 1, rect.bottom + 1);
            }
        }
        reference = reference.convertToFormat(QImage::Format_RGB32);
        if (withMarks) {
            EXPECT_EQ(form, reference) << "mode " << mode;
        } else {
            EXPECT_NE(form, reference) << "mode " << mode;
        }
    }
};

TEST_F(FormRunTest, RecordsThinsAndSavesARunFromTheInstrument) {
    StartSim();
    view->show();
    ExpectControls(false, false, false, true, false);

    view->OnConnect();
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(view->IsTimerRunning());
    ExpectControls(true, false, true, false, true);
    EXPECT_GT(stateSignals, 0);

    // T0 = T1 = T2 = 0: a run of 5 seconds, taken from the form at Start.
    Edit(IDC_T0)->setText(QStringLiteral("0"));
    const int repaintsBeforeStart = view->RepaintRequests();
    Button(IDC_START)->click();
    ASSERT_TRUE(view->Run().IsMeasuring());
    EXPECT_EQ(view->m_settings.m_t0, 0.0);
    ExpectControls(false, true, false, false, false);
    EXPECT_EQ(Progress()->minimum(), 0);
    EXPECT_EQ(Progress()->maximum(), 5000);
    EXPECT_EQ(Progress()->value(), 0);
    EXPECT_EQ(view->RepaintRequests(), repaintsBeforeStart + 1);

    // Samples until the run's time is up; the form repaints on every 5th.
    const int start = clock.now;
    int samples = 0;
    while (view->Run().IsMeasuring()) {
        const int repaints = view->RepaintRequests();
        Tick();
        if (!view->Run().IsMeasuring()) {
            break;
        }
        ++samples;
        ASSERT_EQ(view->Run().SampleCount(), samples);
        EXPECT_EQ(doc->m_count, samples);
        EXPECT_EQ(Progress()->value(), clock.now - start);
        EXPECT_EQ(view->RepaintRequests(), repaints + (samples % 5 == 0 ? 1 : 0)) << samples;
    }
    EXPECT_EQ(samples, 16); // ticks at 300 .. 4800 ms of a 5000 ms run
    EXPECT_TRUE(prompts.asked.empty()) << "the end of a run asks nothing";
    ExpectControls(true, false, true, false, true);
    EXPECT_EQ(Progress()->value(), 0);

    // The samples are the conversions of exactly the words the instrument sent.
    std::vector<RawReading> raw = sim->SentReadings();
    ASSERT_GE(raw.size(), 16u);
    raw.resize(16);
    std::vector<Sample> expected;
    for (const RawReading& r : raw) {
        expected.push_back(ConvertReading(r.rawTau, r.rawD, 0, 0, 0));
    }
    ExpectDocument(*Expected(expected, 1.0));

    for (int mode : {kPlotRatio, kPlotLog, kPlotViscosity, kPlotTau}) {
        Button(PlotModeControlId(mode))->click();
        ASSERT_EQ(view->m_plotMode, mode);
        ExpectPlotShowsDocument(mode);
    }

    // A click on the thumb without moving it: both thresholds from position 10, and thin.
    ClickTrackbar(TrackbarHandleCentre().x());
    EXPECT_EQ(Trackbar()->value(), 10);
    EXPECT_EQ(view->m_settings.m_dThreshold, 0.5);
    EXPECT_EQ(view->m_settings.m_tauThreshold, 0.5);
    const std::unique_ptr<CVelkDoc> thinned = Expected(expected, 0.5);
    ExpectDocument(*thinned);
    ExpectPlotShowsDocument(kPlotTau);

    // A click on the groove right of the thumb moves it one page and thins again.
    ClickTrackbar(Trackbar()->width() - 3);
    EXPECT_EQ(Trackbar()->value(), 20);
    EXPECT_EQ(view->m_settings.m_dThreshold, 1.0);
    ExpectDocument(*Expected(expected, 1.0));
    Trackbar()->setValue(10);
    ClickTrackbar(TrackbarHandleCentre().x());
    ExpectDocument(*thinned);

    const QString path = dir.filePath(QStringLiteral("loop.txt"));
    std::string error;
    ASSERT_TRUE(doc->OnSaveDocument(path.toStdString(), &error)) << error;
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    std::string text;
    FormatPoints(thinned->m_d, thinned->m_tau, thinned->m_count, text);
    EXPECT_EQ(saved.readAll().toStdString(), text);
    EXPECT_GT(thinned->m_count, 1);

    view->OnDisconnect();
    EXPECT_FALSE(view->IsTimerRunning());
    ExpectControls(false, false, false, true, false);
    EXPECT_TRUE(prompts.asked.empty());
}

TEST_F(FormRunTest, StopAsksAndNoKeepsTheRunGoing) {
    StartSim();
    view->OnConnect();
    Button(IDC_START)->click();
    Tick();
    Tick();

    prompts.replies = {IDNO};
    Button(IDC_STOP)->click();
    EXPECT_EQ(prompts.Texts(), std::vector<QString>{QString::fromLatin1(kMsgStopQuestion)});
    EXPECT_TRUE(view->Run().IsMeasuring());
    ExpectControls(false, true, false, false, false);
    Tick();
    EXPECT_EQ(view->Run().SampleCount(), 3);

    prompts.replies = {IDYES};
    Button(IDC_STOP)->click();
    EXPECT_FALSE(view->Run().IsMeasuring());
    ExpectControls(true, false, true, false, true);
    EXPECT_EQ(Progress()->value(), 0);
}

// File > New or Open reruns the initial update; the controls must keep matching the run.
TEST_F(FormRunTest, InitialUpdateAgainKeepsControlsInStepWithTheRun) {
    StartSim();
    view->OnConnect();
    view->OnInitialUpdate();
    ExpectControls(true, false, true, false, true);

    Button(IDC_START)->click();
    Tick();
    view->OnInitialUpdate();
    ExpectControls(false, true, false, false, false);
    EXPECT_TRUE(view->Run().IsMeasuring());
}

TEST_F(FormRunTest, PortThatCannotOpenSaysWhy) {
    PortOverrides overrides;
    overrides[0] = dir.filePath(QStringLiteral("no-such-adapter")).toStdString();
    g_serialPort.SetPortOverrides(overrides);
    view->m_settings.m_comPort = 0;

    view->OnConnect();

    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              QStringLiteral("Can't open serial port. Select another COM port."));
    EXPECT_TRUE(prompts.asked[0].detail.contains(QStringLiteral("no-such-adapter")))
        << prompts.asked[0].detail.toStdString();
    EXPECT_TRUE(prompts.asked[0].detail.contains(QStringLiteral("does not exist")));
    EXPECT_FALSE(view->IsTimerRunning());
    ExpectControls(false, false, false, true, false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "wait cursor left behind";
}

// Bad readings must not look good: each problem of a run is said once when it ends, and the
// run's own end is not a question.
class FormRunEndTest : public FormRunTest {
  protected:
    QStringList summaries;

    // Connects, starts a 5 s run and ticks until it ends, with extraMs more silence before the
    // given tick; the number of samples taken.
    int RunToTheEnd(int silentTick = -1, int extraMs = 0) {
        QObject::connect(view.get(), &CVelkView::runEnded,
                         [this](const QString& summary) { summaries << summary; });
        view->OnConnect();
        Edit(IDC_T0)->setText(QStringLiteral("0"));
        Button(IDC_START)->click();
        int ticks = 0;
        while (view->Run().IsMeasuring()) {
            if (ticks++ == silentTick) {
                clock.now += extraMs;
            }
            clock.now += kTickMs;
            if (clock.now < view->Run().PlannedEnd() && !sim->HungUp()) {
                WaitForReading();
            }
            view->OnTimer();
        }
        return view->Run().SampleCount();
    }

    // The one message the run's end showed.
    QString EndMessage() {
        EXPECT_EQ(prompts.asked.size(), 1u);
        return prompts.asked.empty() ? QString() : prompts.asked.back().text;
    }
};

TEST_F(FormRunEndTest, OutOfRangeReadingsAreMarkedInThePlotAndNamedOnce) {
    SimOptions options;
    options.clipAfterReadings = 10;
    StartSim(options);
    view->show();
    ASSERT_EQ(RunToTheEnd(), 16);
    EXPECT_EQ(EndMessage(),
              QStringLiteral("6 readings were out of range in Tau: the instrument's scale cut "
                             "them off, so their values are only bounds. Choose a larger Tau "
                             "range."));
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_TRUE(summaries[0].startsWith(QStringLiteral("Run complete after 5.1 s: 16 samples")))
        << summaries[0].toStdString();
    EXPECT_TRUE(summaries[0].contains(QStringLiteral("6 out of range")));

    // The kept points keep their marks, and the plot draws them apart from the others.
    const CRunControl& run = view->Run();
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(run.Samples()[j].flags, j >= 10 ? kTauOutOfRange : 0) << j;
    }
    int marked = 0;
    for (int i = 0, j = 0; i < doc->m_count; ++i) {
        while (j < 16 &&
               (run.Samples()[j].d != doc->m_d[i] || run.Samples()[j].tau != doc->m_tau[i])) {
            ++j;
        }
        ASSERT_LT(j, 16) << "point " << i << " is no sample of the run";
        EXPECT_EQ(doc->m_flags[i], run.Samples()[j].flags) << i;
        marked += doc->m_flags[i] != 0 ? 1 : 0;
    }
    EXPECT_GT(marked, 0);
    ExpectPlotShowsDocument(kPlotTau);
    // The same points without their marks draw differently: the marks are visible.
    ExpectPlotShowsDocument(kPlotTau, false);

    // Cut-off readings were drawn at tau = -3.19 Pa, joined into the curve and counted in the
    // fits. They sit at the plot's edge under "out of range", the hover says so, and the
    // results leave all six out and say so.
    const CFlowCurvePlot& plot = view->PlotView()->Plot();
    const CChart& chart = *plot.Chart();
    EXPECT_GT(chart.View().yMin, -3.0);
    bool legend = false;
    for (const auto& entry : chart.m_legendEntries) {
        legend = legend || std::string(chart.m_looks[entry.series].name) == "out of range";
    }
    EXPECT_TRUE(legend);
    int flagged = -1;
    for (int i = 0; i < doc->m_count && flagged < 0; ++i) {
        flagged = doc->m_flags[i] != 0 ? i : -1;
    }
    ASSERT_GE(flagged, 0);
    const ChartPoint at =
        chart.EdgePixel(doc->m_d[flagged], -std::numeric_limits<double>::infinity());
    const QString hover = view->PlotView()->HoverTextAt(QPoint(at.x, at.y));
    EXPECT_TRUE(hover.startsWith(QStringLiteral("out of range (τ): "))) << hover.toStdString();
    EXPECT_EQ(view->AnalysisPanel()->Analysis().outOfRange, 6);
    EXPECT_EQ(view->AnalysisPanel()->Analysis().points, 16);
    EXPECT_TRUE(
        view->AnalysisPanel()->Summary().contains(QStringLiteral("6 out of range left out")));
}

TEST_F(FormRunEndTest, HangUpEndsTheRunAtOnceAndKeepsWhatCame) {
    SimOptions options;
    options.hangUpAfterReadings = 4;
    StartSim(options);
    ASSERT_EQ(RunToTheEnd(), 4);
    EXPECT_EQ(view->Run().LastRun().reason, RunEndReason::InstrumentLost);
    EXPECT_EQ(EndMessage(), QStringLiteral("The instrument stopped answering after 1.2 s; the 4 "
                                           "samples taken before are kept."));
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_TRUE(summaries[0].startsWith(QStringLiteral("Instrument lost after 1.2 s: 4 samples")));
    EXPECT_GT(doc->m_count, 0);
    // The port is let go and the form waits for a new Connect; Start once recorded an empty run
    // on the dead line while the status still said "Connected".
    EXPECT_FALSE(g_serialPort.IsOpen());
    EXPECT_TRUE(view->Run().InstrumentLost());
    ExpectControls(false, false, false, true, false);
    view->OnStart();
    EXPECT_FALSE(view->Run().IsMeasuring());
}

TEST_F(FormRunEndTest, SilentStretchIsReportedWithItsStartAndLengthAndTheRunGoesOn) {
    StartSim();
    // 4 s more silence after the first reading (at 0.3 s): the next comes at 4.6 s, and the
    // run still takes the one at 4.9 s.
    EXPECT_EQ(RunToTheEnd(1, 4000), 3);
    EXPECT_EQ(view->Run().LastRun().reason, RunEndReason::Time);
    EXPECT_EQ(EndMessage(), QStringLiteral("No reading came for 4.3 s from 0.3 s into the run."));
}

} // namespace
