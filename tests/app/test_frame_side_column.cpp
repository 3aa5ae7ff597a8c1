// SPDX-License-Identifier: GPL-3.0-or-later
// The window's size at start-up with the side column (Sample over Analysis) and the View menu's
// panel toggles. Run on three screens (see CMakeLists.txt): the offscreen default, a 1920 x 1080
// desktop, and a 1366 x 768 laptop at 150 %; each case checks what its screen allows.

#include "AnalysisPanel.h"
#include "ArchiveController.h"
#include "MainFrame.h"
#include "PlotView.h"
#include "SampleDetails.h"
#include "ScriptedPrompts.h"
#include "SideColumn.h"
#include "VelkDoc.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>

namespace {

class FrameSideColumnTest : public ::testing::Test {
  protected:
    QTemporaryDir m_dir;
    ScriptedPrompts m_prompts;

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("config"));
    }

    // A frame as the program starts it: shown, the archive and its Sample panel, then sized.
    std::unique_ptr<CMainFrame> StartFrame() {
        auto frame = std::make_unique<CMainFrame>(std::make_unique<CVelkDoc>());
        frame->show();
        frame->EnableArchive({m_dir.filePath("runs.sqlite"), {}});
        frame->InitialUpdateView();
        QApplication::processEvents();
        return frame;
    }

    static QAction* ViewItem(CMainFrame& frame, const QString& text) {
        for (QAction* a : frame.menuBar()->findChild<QMenu*>("viewMenu")->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }
};

// Guards the plot's room: with the column beside it the window grows by what the column needs
// where the screen has room, so the plot keeps the size the form alone gives it. Where the
// screen is smaller the window fits it and the column scrolls to every control.
TEST_F(FrameSideColumnTest, StartSizeAddsTheColumnBesideThePlotOrFitsTheScreen) {
    QSize barePlot;
    {
        CVelkDoc doc;
        CVelkView bare(&doc, g_serialPort, RunSettings{});
        bare.resize(bare.FormSize());
        bare.show();
        QApplication::processEvents();
        barePlot = bare.PlotView()->size();
    }
    const auto frame = StartFrame();
    CVelkView* view = frame->GetView();
    CSideColumn* side = view->SideColumn();
    ASSERT_TRUE(side->isVisible());
    const QSize room = frame->screen()->availableSize();
    SCOPED_TRACE(testing::Message() << "screen " << room.width() << "x" << room.height());
    // The screen the test was registered for (logical pixels), so that a screen configuration
    // the platform ignored does not pass unnoticed on its 800 x 600 default.
    if (const QString expected = qEnvironmentVariable("VELK_TEST_SCREEN"); !expected.isEmpty()) {
        EXPECT_EQ(QStringLiteral("%1x%2").arg(room.width()).arg(room.height()), expected);
    }

    const bool wideEnough = frame->width() < room.width() - 16;
    const bool tallEnough = frame->height() < room.height() - 40;
    if (wideEnough) {
        EXPECT_EQ(view->PlotView()->width(), barePlot.width());
    }
    if (tallEnough) {
        EXPECT_GE(view->PlotView()->height(), barePlot.height());
        EXPECT_EQ(side->verticalScrollBar()->maximum(), 0);
    }
    EXPECT_TRUE(frame->width() <= room.width() || frame->width() == frame->minimumWidth());
    EXPECT_TRUE(frame->height() <= room.height() || frame->height() == frame->minimumHeight());

    const QRect plot = view->PlotView()->geometry();
    EXPECT_FALSE(side->geometry().intersects(plot));
    EXPECT_TRUE(view->rect().contains(side->geometry()));
    for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible()) {
            EXPECT_TRUE(view->rect().contains(w->geometry())) << w->objectName().toStdString();
        }
    }
    // Every field of the Sample panel can be scrolled into sight.
    auto* details = view->findChild<CSampleDetailsPanel*>();
    ASSERT_NE(details, nullptr);
    for (QWidget* field : {static_cast<QWidget*>(details->SampleEdit()),
                           static_cast<QWidget*>(details->OperatorEdit()),
                           static_cast<QWidget*>(details->NotesEdit())}) {
        side->ensureWidgetVisible(field, 0, 0);
        const QRect at(field->mapTo(side->viewport(), QPoint(0, 0)), field->size());
        EXPECT_TRUE(side->viewport()->rect().contains(at));
    }
}

// View > Sample details and View > Analysis hide their panels and are remembered for the next
// start, which then sizes the window without them.
TEST_F(FrameSideColumnTest, PanelTogglesAreInTheViewMenuAndKeptForTheNextStart) {
    {
        const auto frame = StartFrame();
        QAction* sample = ViewItem(*frame, "&Sample details");
        QAction* analysis = ViewItem(*frame, "&Analysis");
        ASSERT_NE(sample, nullptr);
        ASSERT_NE(analysis, nullptr);
        const QList<QAction*> items = frame->menuBar()->findChild<QMenu*>("viewMenu")->actions();
        EXPECT_LT(items.indexOf(sample), items.indexOf(analysis)) << "the column's order";
        EXPECT_TRUE(sample->isChecked());
        EXPECT_TRUE(analysis->isChecked());
        sample->setChecked(false);
        analysis->setChecked(false);
        QApplication::processEvents();
        EXPECT_FALSE(frame->GetView()->SideColumn()->isVisible());
    }
    const auto frame = StartFrame();
    EXPECT_FALSE(ViewItem(*frame, "&Sample details")->isChecked());
    EXPECT_FALSE(ViewItem(*frame, "&Analysis")->isChecked());
    EXPECT_FALSE(frame->GetView()->SideColumn()->isVisible());
    EXPECT_EQ(frame->GetView()->sizeHint(), frame->GetView()->FormSize());
    ViewItem(*frame, "&Analysis")->setChecked(true);
    QApplication::processEvents();
    EXPECT_TRUE(frame->GetView()->AnalysisPanel()->isVisible());
}

// Guards against a fitted line left on the plot with nothing beside it to say what it is.
TEST_F(FrameSideColumnTest, HidingTheAnalysisPanelTakesItsLineOffThePlot) {
    const auto frame = StartFrame();
    CVelkDoc& doc = *frame->GetDocument();
    // A shear-thinning up-curve the panel can fit.
    for (int i = 0; i < 12; ++i) {
        doc.m_d[i] = 0.5 * (i + 1);
        doc.m_tau[i] = 1.0 + 2.0 * std::sqrt(doc.m_d[i]);
        doc.m_ratio[i] = doc.m_tau[i] / doc.m_d[i];
    }
    doc.m_count = 12;
    frame->GetView()->OnInitialUpdate();
    const CFlowCurvePlot& plot = frame->GetView()->PlotView()->Plot();
    ASSERT_TRUE(plot.HasFit());
    QAction* analysis = ViewItem(*frame, "&Analysis");
    analysis->setChecked(false);
    EXPECT_FALSE(plot.HasFit());
    analysis->setChecked(true);
    EXPECT_TRUE(plot.HasFit());
}

} // namespace
