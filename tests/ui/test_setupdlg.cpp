// SPDX-License-Identifier: GPL-3.0-or-later
#include "../support/ScriptedPrompts.h"
#include "SetupDlg.h"
#include "VelkView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

class SetupDlgTest : public ::testing::Test {
  protected:
    // The dialog as the form opens it, with the controls filled and no modal loop.
    void Open(int port, double d, double tau) {
        m_dlg.m_comPort = port;
        m_dlg.m_dThreshold = d;
        m_dlg.m_tauThreshold = tau;
        m_dlg.WriteForm();
        m_dlg.show();
    }

    ScriptedPrompts m_prompts;
    CSetupDlg m_dlg;
};

TEST_F(SetupDlgTest, LayoutTextsAndTabOrder) {
    EXPECT_EQ(m_dlg.windowTitle(), "Options");
    QStringList ports;
    for (int i = 0; i < m_dlg.PortList()->count(); ++i) {
        ports << m_dlg.PortList()->itemText(i);
    }
    EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
    QStringList boxes, labels;
    for (auto* g : m_dlg.findChildren<QGroupBox*>()) {
        boxes << g->title();
    }
    for (auto* l : m_dlg.findChildren<QLabel*>()) {
        labels << l->text();
    }
    boxes.sort();
    EXPECT_EQ(boxes, QStringList({"Communication port", "Detection thresholds", "Units shown"}));
    EXPECT_EQ(labels, QStringList({"D", "Tau", "%", "%", "η", "τ"}));
    EXPECT_EQ(m_dlg.OkButton()->text(), "OK");
    EXPECT_EQ(m_dlg.CancelButton()->text(), "Cancel");
    EXPECT_EQ(m_dlg.ResetButton()->text(), "Reset to default");
    EXPECT_TRUE(m_dlg.OkButton()->isDefault());

    // Tab order: OK, Cancel, port list, D, Tau, Reset, the units, and round to OK.
    const QWidget* expected[] = {
        m_dlg.OkButton(),          m_dlg.CancelButton(),     m_dlg.PortList(),
        m_dlg.DThresholdEdit(),    m_dlg.TauThresholdEdit(), m_dlg.ResetButton(),
        m_dlg.ViscosityUnitList(), m_dlg.StressUnitList(),   m_dlg.OkButton()};
    const QWidget* w = m_dlg.OkButton();
    for (std::size_t i = 1; i < std::size(expected); ++i) {
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus));
        EXPECT_EQ(w, expected[i]) << i;
    }
}

// Sets the application's font for the dialogs made while it lives; the old one comes back.
class ScopedAppFont {
  public:
    explicit ScopedAppFont(qreal pointSize) : m_old(QApplication::font()) {
        QFont font = m_old;
        if (pointSize > 0) {
            font.setPointSizeF(pointSize);
        }
        QApplication::setFont(font);
    }
    ~ScopedAppFont() { QApplication::setFont(m_old); }

  private:
    QFont m_old;
};

// A text cut off or hidden under another control is one the operator cannot read, whatever
// font the desktop uses: every control shows its whole text, the list and the thresholds stay
// inside their frames below the titles, and nothing else overlaps.
TEST_F(SetupDlgTest, EveryTextIsWholeAndEveryControlInItsFrame) {
    // With the run archive on, Options has an "Archive..." button too.
    for (const auto& [points, archive] :
         {std::pair{0.0, false}, {11.0, false}, {16.0, false}, {0.0, true}, {16.0, true}}) {
        SCOPED_TRACE(points);
        SCOPED_TRACE(archive);
        const ScopedAppFont font(points);
        CSetupDlg dlg(nullptr, archive ? std::function<void(QWidget*)>([](QWidget*) {}) : nullptr);
        EXPECT_EQ(dlg.ArchiveButton() != nullptr, archive);
        const QRect inside = dlg.rect();
        QGroupBox* portBox = nullptr;
        QGroupBox* thresholdBox = nullptr;
        QGroupBox* unitBox = nullptr;
        std::vector<QWidget*> controls;
        for (QWidget* w : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_TRUE(inside.contains(w->geometry())) << w->metaObject()->className();
            if (auto* box = qobject_cast<QGroupBox*>(w)) {
                EXPECT_LE(box->minimumSizeHint().width(), box->width())
                    << box->title().toStdString();
                (box->title() == "Communication port" ? portBox
                 : box->title() == "Units shown"      ? unitBox
                                                      : thresholdBox) = box;
                continue;
            }
            controls.push_back(w);
            if (auto* label = qobject_cast<QLabel*>(w)) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << label->text().toStdString();
                EXPECT_LE(label->fontMetrics().height(), label->height())
                    << label->text().toStdString();
            }
            if (auto* button = qobject_cast<QPushButton*>(w)) {
                EXPECT_LE(TextButtonWidth(button), button->width()) << button->text().toStdString();
            }
            if (auto* list = qobject_cast<QComboBox*>(w)) {
                EXPECT_LE(list->sizeHint().width(), list->width());
            }
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                EXPECT_LE(edit->minimumSizeHint().height(), edit->height());
            }
        }
        ASSERT_NE(portBox, nullptr);
        ASSERT_NE(thresholdBox, nullptr);
        ASSERT_NE(unitBox, nullptr);
        EXPECT_FALSE(portBox->geometry().intersects(thresholdBox->geometry()));
        EXPECT_FALSE(unitBox->geometry().intersects(thresholdBox->geometry()));

        // The part of a frame below its title, in the dialog's coordinates.
        auto below = [](QGroupBox* box) {
            QRect r = box->geometry();
            r.setTop(r.top() + box->fontMetrics().height());
            return r;
        };
        for (QWidget* w : controls) {
            const bool isPort = w == dlg.PortList();
            const bool isButton = w == dlg.OkButton() || w == dlg.CancelButton() ||
                                  (archive && w == dlg.ArchiveButton());
            if (isPort) {
                EXPECT_TRUE(below(portBox).contains(w->geometry()));
            } else if (isButton) {
                EXPECT_FALSE(w->geometry().intersects(portBox->geometry()));
                EXPECT_FALSE(w->geometry().intersects(thresholdBox->geometry()));
                EXPECT_FALSE(w->geometry().intersects(unitBox->geometry()));
            } else if (w->geometry().top() >= unitBox->geometry().top()) {
                EXPECT_TRUE(below(unitBox).contains(w->geometry()))
                    << w->metaObject()->className() << " "
                    << w->property("text").toString().toStdString();
            } else {
                EXPECT_TRUE(below(thresholdBox).contains(w->geometry()))
                    << w->metaObject()->className() << " "
                    << w->property("text").toString().toStdString();
            }
            for (QWidget* other : controls) {
                if (other != w) {
                    EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                        << w->metaObject()->className() << " / "
                        << other->metaObject()->className();
                }
            }
        }
    }
}

// The units shown go into the lists and come back as chosen; the dialog's other fields do not
// change them.
TEST_F(SetupDlgTest, UnitsGoInAndComeBack) {
    m_dlg.m_dThreshold = m_dlg.m_tauThreshold = 1.0;
    m_dlg.m_units = {ViscosityUnit::Centipoise, StressUnit::DynePerSquareCentimetre};
    m_dlg.WriteForm();
    EXPECT_EQ(m_dlg.ViscosityUnitList()->currentText(), "cP");
    EXPECT_EQ(m_dlg.StressUnitList()->currentText(), "dyn/cm²");
    QStringList stresses;
    for (int i = 0; i < m_dlg.StressUnitList()->count(); ++i) {
        stresses << m_dlg.StressUnitList()->itemText(i);
    }
    EXPECT_EQ(stresses, QStringList({"Pa", "dyn/cm²", "lb/100 ft²"}));
    m_dlg.StressUnitList()->setCurrentIndex(2);
    m_dlg.ViscosityUnitList()->setCurrentIndex(1);
    ASSERT_TRUE(m_dlg.ReadForm());
    EXPECT_EQ(m_dlg.m_units,
              (UnitChoice{ViscosityUnit::MilliPascalSecond, StressUnit::PoundPer100SquareFeet}));
    m_dlg.ResetButton()->click();
    EXPECT_EQ(m_dlg.m_units.stress, StressUnit::PoundPer100SquareFeet);
}

TEST_F(SetupDlgTest, ShowsTheMembersWithFifteenDigits) {
    Open(2, 0.05, 0.0); // thresholds the trackbar can set
    EXPECT_EQ(m_dlg.PortList()->currentText(), "COM3");
    EXPECT_EQ(m_dlg.DThresholdEdit()->text(), "0.05");
    EXPECT_EQ(m_dlg.TauThresholdEdit()->text(), "0");
    // A damaged port index selects nothing rather than a wrong port.
    Open(8, 1.0, 1.0);
    EXPECT_EQ(m_dlg.PortList()->currentIndex(), -1);
}

struct OkCase {
    const char* d;
    const char* tau;
    bool accepted;
    const char* message; // nullptr when none
    MsgIcon icon;
    int failedField; // 0 D, 1 Tau
};

// Bounds are inclusive; the first field that fails is the one reported and focused.
TEST_F(SetupDlgTest, OkChecksEachFieldInTurn) {
    const char* range = "Please enter a number between 0.1 and 10.";
    const char* none = "Please enter a number.";
    const OkCase cases[] = {
        {"0.1", "10", true, nullptr, MsgIcon::None, 0},
        {" 2,5 ", "3", true, nullptr, MsgIcon::None, 0}, // a decimal comma, blanks around
        {" 2.5 %", "3", false, none, MsgIcon::None, 0},  // the whole text must be the number
        {"0.09", "1", false, range, MsgIcon::Exclamation, 0},
        {"1", "10.01", false, range, MsgIcon::Exclamation, 1},
        {"0", "0.05", false, range, MsgIcon::Exclamation, 0},
        {"", "1", false, none, MsgIcon::None, 0},
        {"1", "abc", false, none, MsgIcon::None, 1},
        {"50", "", false, range, MsgIcon::Exclamation, 0},
    };
    for (const OkCase& c : cases) {
        SCOPED_TRACE(std::string(c.d) + " / " + c.tau);
        Open(0, 1.0, 1.0);
        m_prompts.asked.clear();
        m_dlg.setResult(-1);
        m_dlg.DThresholdEdit()->setText(c.d);
        m_dlg.TauThresholdEdit()->setText(c.tau);
        m_dlg.OnOK();
        EXPECT_EQ(m_dlg.isVisible(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
            EXPECT_TRUE(m_prompts.asked.empty());
            continue;
        }
        ASSERT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_EQ(m_prompts.asked[0].text, c.message);
        EXPECT_EQ(m_prompts.asked[0].icon, c.icon);
        EXPECT_EQ(m_prompts.asked[0].buttons, MsgButtons::Ok);
        QLineEdit* field = c.failedField == 0 ? m_dlg.DThresholdEdit() : m_dlg.TauThresholdEdit();
        EXPECT_EQ(m_dlg.focusWidget(), field);
        EXPECT_EQ(field->selectedText(), field->text());
        m_dlg.hide();
    }
}

TEST_F(SetupDlgTest, ResetRestoresThresholdsAndTheOpeningPort) {
    Open(4, 2.0, 3.0);
    m_dlg.PortList()->setCurrentIndex(2); // "COM3" chosen, then Reset
    m_dlg.DThresholdEdit()->setText("7");
    m_dlg.OnResetToDefault();
    EXPECT_EQ(m_dlg.PortList()->currentText(), "COM5");
    EXPECT_EQ(m_dlg.DThresholdEdit()->text(), "1");
    EXPECT_EQ(m_dlg.TauThresholdEdit()->text(), "1");
    EXPECT_TRUE(m_prompts.asked.empty());
}

// What the form does with the result: copies back only after IDOK.
struct FormValues {
    int port = 4;
    double d = 2.0;
    double tau = 3.0;
};

FormValues RunLikeTheForm(FormValues form, const std::function<void(CSetupDlg&)>& operate) {
    CSetupDlg dlg;
    dlg.m_comPort = form.port;
    dlg.m_dThreshold = form.d;
    dlg.m_tauThreshold = form.tau;
    QTimer::singleShot(0, &dlg, [&dlg, operate] { operate(dlg); });
    if (dlg.DoModal() == IDOK) {
        form = {dlg.m_comPort, dlg.m_dThreshold, dlg.m_tauThreshold};
    }
    return form;
}

TEST_F(SetupDlgTest, ModalRunsHandBackOnlyAfterOk) {
    // OK with COM8 and new thresholds: all three reach the form.
    FormValues after = RunLikeTheForm({}, [](CSetupDlg& dlg) {
        EXPECT_EQ(dlg.focusWidget(), dlg.OkButton());
        dlg.PortList()->setCurrentIndex(7);
        dlg.DThresholdEdit()->setText("0.5");
        dlg.TauThresholdEdit()->setText("9.5");
        dlg.OkButton()->click();
    });
    EXPECT_EQ(after.port, 7);
    EXPECT_EQ(after.d, 0.5);
    EXPECT_EQ(after.tau, 9.5);

    // Reset then Cancel: the form keeps its thresholds.
    after = RunLikeTheForm({}, [](CSetupDlg& dlg) {
        dlg.ResetButton()->click();
        dlg.CancelButton()->click();
    });
    EXPECT_EQ(after.d, 2.0);
    EXPECT_EQ(after.tau, 3.0);

    // A failed OK (the dialog's member now holds the refused 20), then Cancel: nothing changes.
    after = RunLikeTheForm({}, [](CSetupDlg& dlg) {
        dlg.PortList()->setCurrentIndex(1);
        dlg.DThresholdEdit()->setText("20");
        dlg.OkButton()->click();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.m_dThreshold, 20.0);
        dlg.CancelButton()->click();
    });
    EXPECT_EQ(after.port, 4);
    EXPECT_EQ(after.d, 2.0);
    EXPECT_EQ(after.tau, 3.0);

    // Trackbar-set 0 and 0.05: OK keeps failing, Cancel leaves them as they were.
    after = RunLikeTheForm({4, 0.0, 0.05}, [](CSetupDlg& dlg) {
        dlg.OkButton()->click();
        EXPECT_TRUE(dlg.isVisible());
        dlg.DThresholdEdit()->setText("0.1");
        dlg.OkButton()->click();
        EXPECT_TRUE(dlg.isVisible()); // Tau still at 0.05
        dlg.reject();                 // Escape and the close box
    });
    EXPECT_EQ(after.d, 0.0);
    EXPECT_EQ(after.tau, 0.05);
    EXPECT_EQ(m_prompts.asked.size(), 3u);
}

} // namespace
