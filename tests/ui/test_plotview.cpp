// SPDX-License-Identifier: GPL-3.0-or-later
// The plot on the form driven as the operator drives it, through synthesised mouse, wheel and
// key events: the hover readout, zoom, pan, the box zoom and the reset, the view kept during a
// run, saved runs compared beside the run's, and the exported and printed picture.

#include "test_velkview_support.h"

#include "AnalysisPanel.h"
#include "PdfReadBack.h"
#include "PlotCommands.h"
#include "PlotView.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cmath>

namespace {

class PlotViewTest : public FormTest {
  protected:
    QTemporaryDir dir;
    CPlotView* plot = nullptr;

    void SetUp() override {
        FormTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // A loop: up to D = 100 with tau = 2 D + 5, and down again with tau = 1.5 D + 5.
        const int n = 41;
        for (int i = 0; i < n; ++i) {
            const double d = 100.0 - std::abs(i - 20) * 5.0;
            doc->m_d[i] = d;
            doc->m_tau[i] = (i <= 20 ? 2 : 1.5) * d + 5;
            doc->m_ratio[i] = doc->m_tau[i] / d;
        }
        doc->m_count = n;
        plot = view->PlotView();
        view->resize(view->FormSize());
        view->show();
        view->Control(IDC_HEAD)->setFocus();
        Paint();
    }

    void Paint() {
        plot->repaint();
        QApplication::processEvents();
    }

    double Scale() const { return plot->devicePixelRatioF(); }

    // The widget position of a sample's mark, from the last draw.
    QPoint PosOf(int sample) const {
        const std::optional<FlowCurveHit> hit = NearestTo(sample);
        return QPoint(static_cast<int>(std::lround(hit->pixel.x / Scale())),
                      static_cast<int>(std::lround(hit->pixel.y / Scale())));
    }
    std::optional<FlowCurveHit> NearestTo(int sample) const {
        // Every run point is within the picture; the one searched for is the nearest to itself.
        for (int y = 0; y < plot->height() * Scale(); y += 2) {
            for (int x = 0; x < plot->width() * Scale(); x += 2) {
                auto hit = plot->Plot().HitTest(x, y, 2);
                if (hit && hit->overlay < 0 && hit->index == sample) {
                    return hit;
                }
            }
        }
        ADD_FAILURE() << "sample " << sample << " not drawn";
        return FlowCurveHit{};
    }

    void Mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(pos), plot->mapToGlobal(QPointF(pos)), button, held, mods);
        QApplication::sendEvent(plot, &event);
    }
    void Wheel(QPoint pos, int notches) {
        QWheelEvent event(QPointF(pos), plot->mapToGlobal(QPointF(pos)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(plot, &event);
    }

    void Key(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(plot, &event);
    }

    QString WriteFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
};

TEST_F(PlotViewTest, HoverShowsTheNearestPointWithUnitsAndTellsTheFrame) {
    QStringList told;
    QObject::connect(plot, &CPlotView::hoverChanged, [&told](const QString& t) { told << t; });
    // Sample 10 is at D = 50 on the up-curve.
    Mouse(QEvent::MouseMove, PosOf(10) + QPoint(2, 1));
    EXPECT_EQ(plot->HoverText(), "D = 50 1/s, τ = 105 Pa, τ/D = 2.1 Pa·s");
    EXPECT_EQ(told, QStringList{plot->HoverText()});

    // Far from every point, and on leaving, the readout goes.
    Mouse(QEvent::MouseMove, QPoint(2, 2));
    EXPECT_TRUE(plot->HoverText().isEmpty());
    EXPECT_EQ(told.size(), 2);
}

TEST_F(PlotViewTest, WheelZoomsAboutTheCursorAndHomeResets) {
    const QPoint at = PosOf(10);
    const ChartView before = *plot->Plot().View();
    Wheel(at, 2);
    Paint();
    ASSERT_FALSE(plot->Plot().IsAutoView());
    const ChartView after = *plot->Plot().View();
    EXPECT_NEAR((after.xMax - after.xMin) * 1.25 * 1.25, before.xMax - before.xMin, 1e-6);
    // The point under the cursor stays under it.
    const auto hit = plot->Plot().HitTest(at.x() * Scale(), at.y() * Scale(), 3);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->index, 10);

    Key(Qt::Key_Home);
    EXPECT_TRUE(plot->Plot().IsAutoView());
}

TEST_F(PlotViewTest, DragPansAndDoubleClickResets) {
    const QPoint at = PosOf(30);
    const ChartView before = *plot->Plot().View();
    Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(QEvent::MouseMove, at + QPoint(20, 0), Qt::LeftButton);
    Paint();
    Mouse(QEvent::MouseMove, at + QPoint(40, -30), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, at + QPoint(40, -30), Qt::LeftButton);
    Paint();
    const ChartView after = *plot->Plot().View();
    // Dragged right and up: the points went right and up, so the axes show smaller D and tau,
    // over the same spans.
    EXPECT_LT(after.xMin, before.xMin);
    EXPECT_LT(after.yMin, before.yMin);
    EXPECT_NEAR(after.xMax - after.xMin, before.xMax - before.xMin, 1e-9);
    // The point went along with the mouse.
    const QPoint moved = (at + QPoint(40, -30)) * Scale();
    const auto hit = plot->Plot().HitTest(moved.x(), moved.y(), 3);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->index, 30);

    Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    EXPECT_TRUE(plot->Plot().IsAutoView());
}

TEST_F(PlotViewTest, ShiftDragZoomsToTheBox) {
    const QPoint a = PosOf(4) - QPoint(5, -5);
    const QPoint b = PosOf(8) + QPoint(5, -5);
    Mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseMove, b, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::ShiftModifier);
    Paint();
    const ChartView v = *plot->Plot().View();
    // D from a little below 20 to a little above 40 (samples 4 and 8).
    EXPECT_GT(v.xMin, 10);
    EXPECT_LT(v.xMin, 20);
    EXPECT_GT(v.xMax, 40);
    EXPECT_LT(v.xMax, 50);
}

// Ctrl+drag chooses the fit range, not a zoom: the panel fits the shear rates spanned, and the
// view stays as it was.
TEST_F(PlotViewTest, CtrlDragChoosesTheFitRange) {
    const ChartView before = *plot->Plot().View();
    const QPoint a = PosOf(4) - QPoint(5, 0);
    const QPoint b = PosOf(8) + QPoint(5, 0);
    Mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::ControlModifier);
    Mouse(QEvent::MouseMove, b, Qt::LeftButton, Qt::ControlModifier);
    Mouse(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::ControlModifier);
    Paint();
    EXPECT_EQ(*plot->Plot().View(), before);
    const FlowAnalysisRequest request = view->AnalysisPanel()->Request();
    ASSERT_TRUE(request.dMin && request.dMax);
    // D from a little below 20 to a little above 40 (samples 4 and 8).
    EXPECT_GT(*request.dMin, 10);
    EXPECT_LT(*request.dMin, 20);
    EXPECT_GT(*request.dMax, 40);
    EXPECT_LT(*request.dMax, 50);
    const FlowAnalysis& analysis = view->AnalysisPanel()->Analysis();
    EXPECT_EQ(analysis.dMin, request.dMin);
    // The up-curve's samples 4 to 8: D = 20, 25, 30, 35, 40.
    EXPECT_EQ(analysis.fittedPoints, 5);
    ASSERT_TRUE(analysis.fittedDRange);
    EXPECT_EQ(analysis.fittedDRange->first, 20.0);
    EXPECT_EQ(analysis.fittedDRange->second, 40.0);
}

// A run's new samples go onto the kept picture: the operator's zoom stays, the automatic range
// follows the data. A progress step repaints the progress bar only.
TEST_F(PlotViewTest, RunKeepsAZoomedViewAndProgressDoesNotRepaintThePlot) {
    Wheel(PosOf(10), 1);
    Paint();
    const ChartView zoomed = *plot->Plot().View();
    doc->m_d[doc->m_count] = 300;
    doc->m_tau[doc->m_count] = 605;
    doc->m_ratio[doc->m_count] = 605.0 / 300;
    ++doc->m_count;
    plot->Refresh();
    Paint();
    EXPECT_EQ(*plot->Plot().View(), zoomed);

    Key(Qt::Key_Home);
    Paint();
    EXPECT_GE(plot->Plot().View()->xMax, 300);

    const int paints = plot->Paints();
    auto* bar = qobject_cast<QProgressBar*>(view->Control(IDC_PROGRESS));
    bar->setValue(bar->value() + 10);
    bar->repaint();
    QApplication::processEvents();
    EXPECT_EQ(plot->Paints(), paints);
}

TEST_F(PlotViewTest, ComparedFilesAreOverlaysNamedInTheLegendAndRemovedFromItsMenu) {
    prompts.openNames = {WriteFile("water.txt", "10,1\r\n20,2\r\n30,3\r\n"),
                         WriteFile("oil.csv", "10,50\r\n20,90\r\n")};
    ASSERT_TRUE(view->PlotCommands().OnCompare());
    ASSERT_TRUE(view->PlotCommands().OnCompare());
    const auto& overlays = plot->Plot().Overlays();
    ASSERT_EQ(overlays.size(), 2u);
    EXPECT_EQ(overlays[0].name, "water");
    EXPECT_EQ(overlays[1].name, "oil");
    EXPECT_NE(overlays[0].color, overlays[1].color);
    EXPECT_EQ(overlays[1].tau, (std::vector<double>{50, 90}));
    Paint();

    // The legend's entry of "water" offers its removal; elsewhere there is no menu.
    const CChart* chart = plot->Plot().Chart();
    ASSERT_NE(chart, nullptr);
    QPoint entry;
    for (const auto& e : chart->m_legendEntries) {
        if (e.series == 0) {
            entry =
                QPoint((e.box.left + e.box.right) / 2, (e.box.top + e.box.bottom) / 2) / Scale();
        }
    }
    EXPECT_EQ(plot->OverlayAt(entry), 0);
    EXPECT_EQ(plot->ContextMenuAt(PosOf(10) + QPoint(30, 30)), nullptr);
    std::unique_ptr<QMenu> menu = plot->ContextMenuAt(entry);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Remove \"water\"");
    menu->actions()[0]->trigger();
    ASSERT_EQ(plot->Plot().Overlays().size(), 1u);
    EXPECT_EQ(plot->Plot().Overlays()[0].name, "oil");

    // A file that is no data file is named in a message and adds nothing.
    prompts.openNames = {WriteFile("notes.txt", "hello\r\n")};
    EXPECT_FALSE(view->PlotCommands().OnCompare());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.contains("notes.txt"));
    EXPECT_EQ(plot->Plot().Overlays().size(), 1u);
}

TEST_F(PlotViewTest, TheTenthOverlayIsTheLastAndAFreedColourIsUsedAgain) {
    for (int k = 0; k < kFlowMaxOverlays; ++k) {
        ASSERT_TRUE(view->PlotCommands().AddOverlay(QString::number(k), {1, 2}, {3, 4})) << k;
    }
    EXPECT_FALSE(view->PlotCommands().AddOverlay("eleventh", {1}, {1}));
    // Compare says so before it opens a dialog.
    EXPECT_FALSE(view->PlotCommands().OnCompare());
    EXPECT_EQ(prompts.openDialogs, 0);
    ASSERT_EQ(prompts.asked.size(), 1u);

    const ChartColor third = plot->Plot().Overlays()[2].color;
    plot->RemoveOverlay(2);
    ASSERT_TRUE(view->PlotCommands().AddOverlay("again", {1, 2}, {3, 4}));
    EXPECT_EQ(plot->Plot().Overlays().back().color, third);
}

// The picture at the size asked for, in each format: the PNG's pixels, the SVG's viewBox and
// the PDF's page (points are 3/4 of a 96-dpi pixel).
TEST_F(PlotViewTest, ExportWritesEachFormatAtTheChosenSize) {
    view->PlotCommands().AddOverlay("water", {10, 20}, {1, 2});
    const QSize size(800, 600);
    for (const char* name : {"plot.png", "plot.svg", "plot.pdf"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        prompts.plotSizes = {size};
        prompts.saveNames = {path};
        const QString ext = QFileInfo(path).suffix();
#if !VELK_HAVE_SVG
        if (ext == "svg") {
            // A build without Qt Svg says so instead of writing nothing.
            EXPECT_FALSE(view->PlotCommands().OnExportPlot());
            ASSERT_EQ(prompts.asked.size(), 1u);
            EXPECT_TRUE(prompts.asked[0].text.contains("cannot write SVG"));
            prompts.asked.clear();
            continue;
        }
#endif
        ASSERT_TRUE(view->PlotCommands().OnExportPlot());
        ASSERT_TRUE(QFile::exists(path));
        if (ext == "png") {
            const QImage image(path);
            EXPECT_EQ(image.size(), size);
            // Drawn, not blank: the up-curve's blue is there.
            bool blue = false;
            for (int y = 0; y < image.height() && !blue; ++y) {
                for (int x = 0; x < image.width() && !blue; ++x) {
                    blue = image.pixel(x, y) == qRgb(0x00, 0x72, 0xb2);
                }
            }
            EXPECT_TRUE(blue);
        } else if (ext == "svg") {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QString svg = QString::fromUtf8(f.readAll());
            EXPECT_TRUE(svg.contains("viewBox=\"0 0 800 600\"")) << svg.left(600).toStdString();
            EXPECT_TRUE(svg.contains("water"));
            EXPECT_TRUE(svg.contains("D [1/s]"));
        } else if (!kCanReadPdfBack) {
            EXPECT_TRUE(StartsAsPdf(path));
        } else {
            QProcess info;
            info.start("pdfinfo", {path});
            ASSERT_TRUE(info.waitForFinished(30000));
            const QString out = QString::fromUtf8(info.readAllStandardOutput());
            EXPECT_TRUE(out.contains(QRegularExpression("Page size: +600 x 450 pts")))
                << out.toStdString();
            EXPECT_TRUE(out.contains(QRegularExpression("Pages: +1\\b")));
        }
    }
    EXPECT_TRUE(prompts.asked.empty());

    // A name of no known format is refused with a message; a cancelled size writes nothing.
    prompts.plotSizes = {size};
    prompts.saveNames = {dir.filePath("plot.bmp")};
    EXPECT_FALSE(view->PlotCommands().OnExportPlot());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.contains(".png"));
    EXPECT_FALSE(QFile::exists(dir.filePath("plot.bmp")));
    prompts.plotSizes = {std::nullopt};
    EXPECT_FALSE(view->PlotCommands().OnExportPlot());
}

TEST_F(PlotViewTest, PrintPutsThePlotOnOnePage) {
    const QString path = dir.filePath("printed.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    plot->Print(printer, QStringLiteral("Paste 7 · run 12 · 2026-12-17 10:30"));
    if (!kCanReadPdfBack) {
        EXPECT_TRUE(StartsAsPdf(path));
        GTEST_SKIP() << "the printed PDF is read back by the native run";
    }
    QProcess info;
    info.start("pdfinfo", {path});
    ASSERT_TRUE(info.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                    .contains(QRegularExpression("Pages: +1\\b")));
    QProcess text;
    text.start("pdftotext", {path, "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(words.contains("D [1/s]"));
    // A print once named no sample, run or date, and its labels came out at 9 points.
    EXPECT_TRUE(words.contains("Paste 7 · run 12 · 2026-12-17 10:30")) << words.toStdString();
    QProcess boxes;
    boxes.start("pdftotext", {"-bbox", path, "-"});
    ASSERT_TRUE(boxes.waitForFinished(30000));
    const QRegularExpression axisTitle(
        "yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">\\[1/s\\]<");
    const QRegularExpressionMatch m =
        axisTitle.match(QString::fromUtf8(boxes.readAllStandardOutput()));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_GE(m.captured(2).toDouble() - m.captured(1).toDouble(), 12.0) << "points";
}

} // namespace
