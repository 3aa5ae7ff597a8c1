// SPDX-License-Identifier: GPL-3.0-or-later
// The form's layout: every control of the form, off the plot and off each other at every size
// the window can take (this program also runs with QT_SCALE_FACTOR=1.5), readable in the
// desktop's font, and the keyboard's order through it.

#include "test_velkview_support.h"

#include "AnalysisPanel.h"
#include "FlowCurvePlot.h"
#include "PlotView.h"
#include "SampleDetails.h"
#include "SideColumn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>

#include <cmath>

namespace {

struct ControlCase {
    int id;
    const char* kind;
    const char* text;
};

const ControlCase kControls[] = {
    {IDC_HEAD, "QComboBox", ""},
    {IDC_TAU_RANGE, "QComboBox", ""},
    {IDC_D_RANGE, "QComboBox", ""},
    {IDC_D_PERCENT, "QLineEdit", ""},
    {IDC_T0, "QLineEdit", ""},
    {IDC_T1, "QLineEdit", ""},
    {IDC_T2, "QLineEdit", ""},
    {IDC_START, "QPushButton", "Start"},
    {IDC_PLOT_TAU, "QPushButton", "tau(D)"},
    {IDC_PLOT_RATIO, "QPushButton", "tau(D)/D"},
    {IDC_PLOT_LOG, "QPushButton", "log tau (log D)"},
    {IDC_PLOT_VISCOSITY, "QPushButton", "eta(D)"},
    {IDC_REDUCTION, "QSlider", ""},
    {IDC_PROGRESS, "QProgressBar", ""},
    {IDC_STOP, "QPushButton", "Stop"},
};

class LayoutTest : public FormTest {
  protected:
    std::vector<QWidget*> Children() const {
        std::vector<QWidget*> out;
        for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            out.push_back(w);
        }
        return out;
    }
};

TEST_F(LayoutTest, EveryControlOfTheFixedLayoutIsThere) {
    for (const ControlCase& c : kControls) {
        QWidget* control = view->Control(c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_TRUE(control->inherits(c.kind)) << c.id;
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(c.text)) << c.id;
        }
    }
    QStringList labels;
    for (QLabel* label : view->findChildren<QLabel*>()) {
        labels << label->text();
    }
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"D", "D%", "Data reduction", "Head", "Method", "T0", "T1", "T2",
                                   "Tau", "min", "min", "min"}));

    const auto items = [this](int id) {
        auto* list = qobject_cast<QComboBox*>(view->Control(id));
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) {
            texts << list->itemText(i);
        }
        return texts;
    };
    EXPECT_EQ(items(IDC_HEAD), (QStringList{"ME-15", "ME-30", "ME-S"}));
    EXPECT_EQ(items(IDC_TAU_RANGE), (QStringList{"1", "10", "100"}));
    EXPECT_EQ(items(IDC_D_RANGE), (QStringList{"1", "10", "100"}));
    EXPECT_EQ(items(IDC_METHOD), (QStringList{"none"})) << "no archive, no methods to offer";

    auto* trackbar = qobject_cast<QSlider*>(view->Control(IDC_REDUCTION));
    EXPECT_EQ(trackbar->minimum(), 0);
    EXPECT_EQ(trackbar->maximum(), 100);
    EXPECT_EQ(trackbar->orientation(), Qt::Horizontal);
    EXPECT_FALSE(qobject_cast<QProgressBar*>(view->Control(IDC_PROGRESS))->isTextVisible());
    for (int id : {IDC_PLOT_TAU, IDC_PLOT_RATIO, IDC_PLOT_LOG, IDC_PLOT_VISCOSITY}) {
        auto* button = qobject_cast<QPushButton*>(view->Control(id));
        EXPECT_TRUE(button->isCheckable()) << id;
        // In the tab chain, but a click leaves the focus in the field being edited.
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << id;
    }
    EXPECT_EQ(view->FormSize(), QSize(732, 447));
}

// A control over the plot would hide points, a control outside the form cannot be reached, and
// a text cut off at the desktop's font size is a text the operator cannot read. Checked at the
// minimum size (the 1366 x 768 laptop at 150 %), the default size and a maximised window.
TEST_F(LayoutTest, ControlsStayOffThePlotAndOffEachOtherAndShowTheirWholeTextAtEverySize) {
    view->show();
    const QSize sizes[] = {view->minimumSizeHint(), view->FormSize(), QSize(1900, 1000),
                           QSize(view->minimumSizeHint().width(), 900)};
    for (const QSize size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        view->resize(size);
        QApplication::processEvents();
        ASSERT_EQ(view->size(), size);
        const QRect plot = view->PlotView()->geometry();
        // The plot takes the room the window gives it.
        EXPECT_GE(plot.width(), size.width() / 2);
        EXPECT_GE(plot.height(), size.height() * 2 / 3);
        const QRect form = view->rect();
        const std::vector<QWidget*> children = Children();
        for (QWidget* w : children) {
            if (w == view->PlotView() || !w->isVisible()) {
                continue;
            }
            const QString name =
                w->objectName().isEmpty() ? w->property("text").toString() : w->objectName();
            SCOPED_TRACE(name.toStdString());
            EXPECT_FALSE(w->geometry().intersects(plot));
            EXPECT_TRUE(form.contains(w->geometry()));
            for (QWidget* other : children) {
                if (other != w && other->isVisible()) {
                    EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                        << other->objectName().toStdString();
                }
            }
            if (auto* label = qobject_cast<QLabel*>(w)) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
                // The text's own extent: QLabel sizes itself by it, which on Windows is a pixel
                // less than the font's line height.
                EXPECT_LE(label->fontMetrics().boundingRect(label->text()).height(),
                          label->height());
            }
            if (auto* button = qobject_cast<QPushButton*>(w)) {
                EXPECT_LE(TextButtonWidth(button), button->width());
            }
            if (auto* list = qobject_cast<QComboBox*>(w)) {
                EXPECT_LE(list->minimumSizeHint().width(), list->width());
            }
        }
    }
}

// The form must fit a 1366 x 768 screen at 150 % (910 x 512 in logical pixels) beside the
// frame's menu, toolbar and status bar (about 90 px at the desktop's font) and a task bar.
TEST_F(LayoutTest, MinimumSizeFitsALaptopAt150Percent) {
    const QSize min = view->minimumSizeHint();
    EXPECT_LE(min.width(), 910 - 20);
    EXPECT_LE(min.height(), 512 - 40 - 30 - 90);
    EXPECT_LT(min.width(), view->FormSize().width());
    EXPECT_LT(min.height(), view->FormSize().height());
    EXPECT_EQ(view->sizeHint(), view->FormSize());
}

TEST_F(LayoutTest, SidePanelIsCollapsedUntilAPanelIsAdded) {
    view->resize(view->FormSize());
    view->show();
    QApplication::processEvents();
    const int plotWidth = view->PlotView()->width();
    ASSERT_NE(view->SidePanel(), nullptr);
    EXPECT_FALSE(view->SideColumn()->isVisible());

    auto* panel = new QLabel(QStringLiteral("panel"));
    panel->setMinimumWidth(120);
    view->AddSidePanel(panel);
    QApplication::processEvents();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_LT(view->PlotView()->width(), plotWidth);
    EXPECT_GE(panel->mapTo(view.get(), QPoint(0, 0)).x(), view->PlotView()->geometry().right());
}

// The form with the program's two side panels, Sample over Analysis, and a fitted loop of
// Herschel-Bulkley points, so that every row of the analysis table holds a number.
class SideColumnTest : public LayoutTest {
  protected:
    void SetUp() override {
        LayoutTest::SetUp();
        view->resize(view->FormSize());
        view->show();
        QApplication::processEvents();
        m_barePlot = view->PlotView()->size();
        m_sampleToggle = view->AddSidePanel(new CSampleDetailsPanel, "Sample", true);
        m_analysisToggle = view->AddSidePanel(view->AnalysisPanel(), "Analysis");
        for (int i = 0; i <= 40; ++i) {
            const double d = i <= 20 ? i * 5.0 : (40 - i) * 5.0;
            doc->m_d[doc->m_count] = d;
            doc->m_tau[doc->m_count] = 5.0 + 2.0 * std::pow(d, 0.6) - (i > 20 ? 1.0 : 0.0);
            doc->m_ratio[doc->m_count] = d > 0 ? doc->m_tau[doc->m_count] / d : 0.0;
            ++doc->m_count;
        }
        view->AnalysisPanel()->Refresh();
    }

    void ResizeTo(QSize size) {
        view->resize(size);
        QApplication::processEvents();
        ASSERT_EQ(view->size(), size);
    }

    QSize m_barePlot;
    QAction* m_sampleToggle = nullptr;
    QAction* m_analysisToggle = nullptr;
};

// The column once took half the window: the plot shrank to a strip and the table scrolled.
// At the form's size hint the plot keeps the width it has without the column, and the column
// shows every panel whole, every row of the table without scrolling, every column at once.
TEST_F(SideColumnTest, DefaultSizeMakesRoomForTheColumnBesideThePlotsDefaultSize) {
    ResizeTo(view->sizeHint());
    EXPECT_EQ(view->PlotView()->width(), m_barePlot.width());
    EXPECT_GE(view->PlotView()->height(), m_barePlot.height());
    CSideColumn* side = view->SideColumn();
    EXPECT_LE(side->width(), view->FormSize().width() / 2);
    EXPECT_EQ(side->verticalScrollBar()->maximum(), 0) << "the column scrolls at its default size";

    QTableWidget* table = view->AnalysisPanel()->Table();
    ASSERT_GE(table->rowCount(), 11) << "a three-parameter model with its loop and yield stress";
    int columns = 0;
    for (int c = 0; c < table->columnCount(); ++c) {
        columns += table->columnWidth(c);
    }
    EXPECT_LE(columns, table->viewport()->width()) << "the table needs a horizontal scroll bar";
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            // Cells under a text that spans the value's row are not shown.
            if (item == nullptr || (c > 1 && table->columnSpan(r, 1) > 1)) {
                continue;
            }
            SCOPED_TRACE(item->text().toStdString());
            const QRect cell = table->visualItemRect(item);
            EXPECT_TRUE(table->viewport()->rect().contains(cell));
            EXPECT_LE(table->fontMetrics().horizontalAdvance(item->text()), cell.width());
        }
    }
    for (QLabel* label : side->findChildren<QLabel*>()) {
        // "&Sample:" shows without its mnemonic's '&'.
        const QString shown = QString(label->text()).remove(QLatin1Char('&'));
        if (!label->wordWrap()) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width())
                << shown.toStdString();
        }
    }
}

// Nothing of the column may cover the plot or be out of reach: at any size the column keeps its
// width right of the plot, and where the window is too short the column scrolls over the whole
// of its panels. Checked from the smallest window (a laptop at 150 %) to a maximised one.
TEST_F(SideColumnTest, ColumnStaysBesideThePlotAndScrollsToEveryControlAtEverySize) {
    CSideColumn* side = view->SideColumn();
    ResizeTo(view->sizeHint());
    const int width = side->width();
    const QSize sizes[] = {view->minimumSizeHint(), view->sizeHint(), QSize(1900, 1000),
                           QSize(view->minimumSizeHint().width(), 900),
                           QSize(1900, view->minimumSizeHint().height())};
    for (const QSize size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        ResizeTo(size);
        const QRect plot = view->PlotView()->geometry();
        EXPECT_GE(plot.width(), size.width() / 3);
        EXPECT_FALSE(side->geometry().intersects(plot));
        EXPECT_TRUE(view->rect().contains(side->geometry()));
        EXPECT_EQ(side->width(), width);
        QWidget* content = side->widget();
        EXPECT_LE(content->width(), side->viewport()->width()) << "cut off on the right";
        EXPECT_GE(content->width(), content->minimumSizeHint().width());
        EXPECT_GE(side->verticalScrollBar()->maximum(),
                  content->height() - side->viewport()->height());
        for (QWidget* w : content->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(content) || w->height() > side->viewport()->height()) {
                continue;
            }
            SCOPED_TRACE(w->metaObject()->className());
            side->ensureWidgetVisible(w, 0, 0);
            const QRect at(w->mapTo(side->viewport(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(side->viewport()->rect().contains(at));
        }
    }
}

// View > Sample details and View > Analysis: a hidden panel gives its room back to the plot, and
// with both hidden the column goes and the form's default size is the plain form's again.
TEST_F(SideColumnTest, HiddenPanelsGiveTheirRoomToThePlot) {
    ResizeTo(view->sizeHint());
    const int withColumn = view->PlotView()->width();
    m_sampleToggle->setChecked(false);
    QApplication::processEvents();
    EXPECT_TRUE(view->SideColumn()->isVisible());
    EXPECT_EQ(view->PlotView()->width(), withColumn);
    m_analysisToggle->setChecked(false);
    QApplication::processEvents();
    EXPECT_FALSE(view->SideColumn()->isVisible());
    EXPECT_EQ(view->sizeHint(), view->FormSize());
    ResizeTo(view->FormSize());
    EXPECT_EQ(view->PlotView()->width(), m_barePlot.width());
    m_analysisToggle->setChecked(true);
    QApplication::processEvents();
    EXPECT_TRUE(view->AnalysisPanel()->isVisible());
    EXPECT_FALSE(view->findChild<CSampleDetailsPanel*>()->isVisible());
}

// Every control says what it is for, and the fields their unit.
TEST_F(LayoutTest, EveryControlHasAToolTipWithItsUnit) {
    const std::pair<int, const char*> tips[] = {
        {IDC_HEAD, "head"},         {IDC_TAU_RANGE, "×10"},   {IDC_D_RANGE, "×100"},
        {IDC_D_PERCENT, "percent"}, {IDC_T0, "minutes"},      {IDC_T1, "minutes"},
        {IDC_T2, "minutes"},        {IDC_START, "run"},       {IDC_STOP, "run"},
        {IDC_PLOT_TAU, "Pa"},       {IDC_PLOT_RATIO, "Pa·s"}, {IDC_PLOT_LOG, "logarithmic"},
        {IDC_PLOT_VISCOSITY, "η"},  {IDC_REDUCTION, "%"},     {IDC_PROGRESS, "run"},
    };
    for (const auto& [id, word] : tips) {
        EXPECT_TRUE(view->Control(id)->toolTip().contains(QString::fromUtf8(word)))
            << id << ": " << view->Control(id)->toolTip().toStdString();
    }
    // The trackbar's tip follows its position: 10 is a threshold of 0.50 %.
    auto* trackbar = qobject_cast<QSlider*>(view->Control(IDC_REDUCTION));
    trackbar->setValue(10);
    EXPECT_TRUE(trackbar->toolTip().contains("0.50 %")) << trackbar->toolTip().toStdString();
    trackbar->setValue(40);
    EXPECT_TRUE(trackbar->toolTip().contains("2.00 %")) << trackbar->toolTip().toStdString();
}

TEST_F(LayoutTest, TabVisitsParametersThenStartTrackbarStopAndPlotModes) {
    // The method first: it decides what the fields after it hold.
    const int expected[] = {
        IDC_METHOD, IDC_HEAD,     IDC_TAU_RANGE,  IDC_D_RANGE,  IDC_D_PERCENT,
        IDC_T0,     IDC_T1,       IDC_T2,         IDC_START,    IDC_REDUCTION,
        IDC_STOP,   IDC_PLOT_TAU, IDC_PLOT_RATIO, IDC_PLOT_LOG, IDC_PLOT_VISCOSITY};
    QWidget* w = view->Control(IDC_METHOD);
    for (int id : expected) {
        ASSERT_EQ(w, view->Control(id))
            << "expected " << id << ", got " << w->objectName().toStdString();
        do {
            w = w->nextInFocusChain();
        } while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != view.get() ||
                 w == view->PlotView());
    }
    EXPECT_EQ(w, view->Control(IDC_METHOD)) << "the chain closes on the first control";
}

} // namespace
