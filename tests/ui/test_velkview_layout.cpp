// The form's layout: every control of the form's fixed layout in dialog units, where the plot
// cannot cover it, readable in the desktop's font, and the keyboard's order through it.

#include "test_velkview_support.h"

#include "FlowCurvePlot.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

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
    EXPECT_EQ(labels, (QStringList{"D", "D%", "Data reduction", "Head", "T0", "T1", "T2", "Tau"}));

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

    auto* trackbar = qobject_cast<QSlider*>(view->Control(IDC_REDUCTION));
    EXPECT_EQ(trackbar->minimum(), 0);
    EXPECT_EQ(trackbar->maximum(), 100);
    EXPECT_EQ(trackbar->orientation(), Qt::Horizontal);
    EXPECT_FALSE(qobject_cast<QProgressBar*>(view->Control(IDC_PROGRESS))->isTextVisible());
    for (int id : {IDC_PLOT_TAU, IDC_PLOT_RATIO, IDC_PLOT_LOG}) {
        auto* button = qobject_cast<QPushButton*>(view->Control(id));
        EXPECT_TRUE(button->isCheckable()) << id;
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << id;
    }
    EXPECT_EQ(view->FormSize(), QSize(732, 447));
}

// The plot is painted at fixed pixels; a control over it would hide points. And a text cut
// off at the desktop's font size is a text the operator cannot read.
TEST_F(LayoutTest, ControlsStayOffThePlotAndOffEachOtherAndShowTheirWholeText) {
    const QRect plot(QPoint(kPlotLeft, kPlotTop), QPoint(kPlotRight, kPlotBottom));
    const QRect form(QPoint(0, 0), view->FormSize());
    const std::vector<QWidget*> children = Children();
    for (QWidget* w : children) {
        const QString name =
            w->objectName().isEmpty() ? w->property("text").toString() : w->objectName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(w->geometry().intersects(plot));
        EXPECT_TRUE(form.contains(w->geometry()));
        for (QWidget* other : children) {
            if (other != w) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << other->objectName().toStdString();
            }
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
            EXPECT_LE(label->fontMetrics().height(), label->height());
        }
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_LE(TextButtonWidth(button), button->width());
        }
        if (auto* list = qobject_cast<QComboBox*>(w)) {
            EXPECT_LE(list->sizeHint().width(), list->width());
        }
    }
}

TEST_F(LayoutTest, TabVisitsParametersThenStartTrackbarStop) {
    const int expected[] = {IDC_HEAD, IDC_TAU_RANGE, IDC_D_RANGE, IDC_D_PERCENT, IDC_T0,
                            IDC_T1,   IDC_T2,        IDC_START,   IDC_REDUCTION, IDC_STOP};
    QWidget* w = view->Control(IDC_HEAD);
    for (int id : expected) {
        ASSERT_EQ(w, view->Control(id))
            << "expected " << id << ", got " << w->objectName().toStdString();
        do {
            w = w->nextInFocusChain();
        } while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != view.get());
    }
    EXPECT_EQ(w, view->Control(IDC_HEAD)) << "the chain closes on the first control";
}

} // namespace
