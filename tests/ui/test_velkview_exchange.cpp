// SPDX-License-Identifier: GPL-3.0-or-later
// The form's exchange between controls and members: the number texts, the failed field that
// ends a read, the lists, the plot-mode buttons and the trackbar, and the profile round trip.

#include "test_velkview_support.h"

#include "CommaLocale.h"
#include "SetupDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <clocale>
#include <functional>
#include <optional>

namespace {

const QString kNoNumber = QStringLiteral("Please enter a number.");
const QString kOutOfRange = QStringLiteral("Please enter a number between 0 and 100.");

QComboBox* List(CVelkView& view, int id) {
    return qobject_cast<QComboBox*>(view.Control(id));
}
QAbstractButton* Button(CVelkView& view, int id) {
    return qobject_cast<QAbstractButton*>(view.Control(id));
}
QSlider* Trackbar(CVelkView& view) {
    return qobject_cast<QSlider*>(view.Control(IDC_REDUCTION));
}

struct NumberCase {
    const char* text;
    std::optional<double> value; // what the member holds afterwards; empty: left unchanged
    bool passes;
};

// The whole text as the number ('.' or ','), then the 0..100 check, through the D% field of the
// form. A prefix is never taken: "12.5xyz" once read as 12.5 and "12,5" as 12.
const NumberCase kNumberCases[] = {
    {"  12.5xyz", std::nullopt, false},
    {"1e1", 10.0, true},
    {"12,5", 12.5, true},
    {" 12.5 ", 12.5, true},
    {"100", 100.0, true},
    {"0", 0.0, true},
    {"100.5", 100.5, false},
    {"-0.1", -0.1, false},
    {"abc", std::nullopt, false},
    {"", std::nullopt, false},
    {"   ", std::nullopt, false},
    {"0x10", std::nullopt, false}, // no hexadecimal
    {"inf", std::nullopt, false},
    {"nan", std::nullopt, false},
};

class NumberTextTest : public FormTest {
  protected:
    void RunTable() {
        for (const NumberCase& c : kNumberCases) {
            SCOPED_TRACE(c.text);
            view->m_settings.m_dPercent = 33.3;
            prompts.asked.clear();
            Edit(IDC_D_PERCENT)->setText(QString::fromLatin1(c.text));

            EXPECT_EQ(view->ReadForm(), c.passes);
            EXPECT_EQ(view->m_settings.m_dPercent, c.value.value_or(33.3));
            if (c.passes) {
                EXPECT_TRUE(prompts.asked.empty());
            } else {
                ASSERT_EQ(prompts.asked.size(), 1u);
                EXPECT_EQ(prompts.asked[0].text, c.value ? kOutOfRange : kNoNumber);
                EXPECT_EQ(prompts.asked[0].icon, c.value ? MsgIcon::Exclamation : MsgIcon::None);
                EXPECT_EQ(prompts.asked[0].buttons, MsgButtons::Ok);
            }
        }
    }
};

TEST_F(NumberTextTest, ReadsTheWholeTextAndChecksTheRange) {
    RunTable();
}

// An operator whose desktop writes decimal commas must get the same numbers: '.' is the point
// in the fields whatever the locale of the program or of Qt.
TEST_F(NumberTextTest, ReadsAndWritesTheSameUnderACommaLocale) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const bool commaLocale = UseCommaLocale();
    RunTable();

    view->m_settings.m_t0 = 2.5;
    view->WriteForm();
    EXPECT_EQ(Edit(IDC_T0)->text(), QStringLiteral("2.5"));

    UseCLocale();
    QLocale::setDefault(previous);
    if (!commaLocale) {
        GTEST_SKIP() << "no comma locale on this machine: only Qt's locale was switched";
    }
}

TEST_F(FormTest, FirstStartShowsTheDefaults) {
    EXPECT_EQ(Edit(IDC_D_PERCENT)->text(), QStringLiteral("33.3"));
    EXPECT_EQ(Edit(IDC_T0)->text(), QStringLiteral("1"));
    EXPECT_EQ(Edit(IDC_T1)->text(), QStringLiteral("0"));
    EXPECT_EQ(Edit(IDC_T2)->text(), QStringLiteral("0"));
    EXPECT_EQ(List(*view, IDC_HEAD)->currentText(), QStringLiteral("ME-15"));
    EXPECT_EQ(List(*view, IDC_TAU_RANGE)->currentText(), QStringLiteral("1"));
    EXPECT_EQ(List(*view, IDC_D_RANGE)->currentText(), QStringLiteral("1"));
    EXPECT_TRUE(Button(*view, IDC_PLOT_TAU)->isChecked());
    EXPECT_FALSE(Button(*view, IDC_PLOT_RATIO)->isChecked());
    EXPECT_FALSE(Button(*view, IDC_PLOT_LOG)->isChecked());
    EXPECT_EQ(Trackbar(*view)->value(), 10);
    EXPECT_FALSE(view->Control(IDC_START)->isEnabled());
    EXPECT_FALSE(view->Control(IDC_STOP)->isEnabled());
    EXPECT_FALSE(view->Control(IDC_REDUCTION)->isEnabled());
    EXPECT_TRUE(view->OnUpdateConnect());
    EXPECT_FALSE(view->OnUpdateDisconnect());
}

TEST_F(FormTest, WritesFifteenSignificantDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {33.3, "33.3"}, {1.0, "1"}, {0.0, "0"}, {0.5, "0.5"}, {1.0 / 3, "0.333333333333333"}};
    for (const auto& c : cases) {
        view->m_settings.m_t2 = c.value;
        view->WriteForm();
        EXPECT_EQ(Edit(IDC_T2)->text(), QString::fromLatin1(c.text)) << c.value;
    }
}

// Edits made on the form to every control, so a test sees which of them a read took in.
class FailedReadTest : public FormTest {
  protected:
    void EditEverything() {
        view->show();
        Edit(IDC_D_PERCENT)->setText(QStringLiteral("50"));
        List(*view, IDC_HEAD)->setCurrentIndex(2);
        List(*view, IDC_TAU_RANGE)->setCurrentIndex(1);
        List(*view, IDC_D_RANGE)->setCurrentIndex(2);
        Edit(IDC_T0)->setText(QStringLiteral("4"));
        Edit(IDC_T1)->setText(QStringLiteral("5"));
        Edit(IDC_T2)->setText(QStringLiteral("6"));
        Button(*view, IDC_PLOT_RATIO)->setChecked(true);
        Trackbar(*view)->setValue(40);
    }

    void ExpectFocusedAndSelected(int id) {
        QLineEdit* edit = Edit(id);
        EXPECT_EQ(view->focusWidget(), edit);
        EXPECT_EQ(edit->hasSelectedText(), !edit->text().isEmpty());
        EXPECT_EQ(edit->selectedText(), edit->text());
    }

    void ExpectRestNotRead() {
        EXPECT_EQ(view->m_plotMode, 0);
        EXPECT_EQ(view->m_reduction, 10);
    }
};

TEST_F(FailedReadTest, OutOfRangeKeepsTheNumberAndReadsNothingAfterIt) {
    EditEverything();
    Edit(IDC_D_PERCENT)->setText(QStringLiteral("150"));

    EXPECT_FALSE(view->ReadForm());

    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, kOutOfRange);
    EXPECT_EQ(prompts.asked[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(view->m_settings.m_dPercent, 150.0);
    ExpectFocusedAndSelected(IDC_D_PERCENT);
    EXPECT_EQ(view->m_settings.m_head, 0);
    EXPECT_EQ(view->m_settings.m_tauRange, 0);
    EXPECT_EQ(view->m_settings.m_dRange, 0);
    EXPECT_EQ(view->m_settings.m_t0, 1.0);
    EXPECT_EQ(view->m_settings.m_t1, 0.0);
    EXPECT_EQ(view->m_settings.m_t2, 0.0);
    ExpectRestNotRead();
}

TEST_F(FailedReadTest, EmptyFieldKeepsItsMemberAfterTheFieldsBeforeWereRead) {
    EditEverything();
    view->m_settings.m_t1 = 7.5;
    Edit(IDC_T1)->clear();

    EXPECT_FALSE(view->ReadForm());

    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, kNoNumber);
    EXPECT_EQ(prompts.asked[0].icon, MsgIcon::None);
    EXPECT_EQ(view->m_settings.m_t1, 7.5);
    ExpectFocusedAndSelected(IDC_T1);
    EXPECT_EQ(view->m_settings.m_dPercent, 50.0);
    EXPECT_EQ(view->m_settings.m_head, 2);
    EXPECT_EQ(view->m_settings.m_tauRange, 1);
    EXPECT_EQ(view->m_settings.m_dRange, 2);
    EXPECT_EQ(view->m_settings.m_t0, 4.0);
    EXPECT_EQ(view->m_settings.m_t2, 0.0);
    ExpectRestNotRead();
}

TEST_F(FailedReadTest, PlotModeClickWithABadFieldRepaintsInTheOldMode) {
    view->show();
    Edit(IDC_D_PERCENT)->setText(QStringLiteral("abc"));
    const int repaints = view->RepaintRequests();

    Button(*view, IDC_PLOT_RATIO)->click();

    EXPECT_EQ(prompts.Texts(), std::vector<QString>{kNoNumber});
    EXPECT_EQ(view->m_plotMode, 0);
    EXPECT_TRUE(Button(*view, IDC_PLOT_RATIO)->isChecked());
    EXPECT_EQ(view->RepaintRequests(), repaints + 1);
}

TEST_F(FormTest, PlotModeButtonsSetTheModeAndRepaint) {
    const struct {
        int id;
        int mode;
    } cases[] = {{IDC_PLOT_LOG, 2}, {IDC_PLOT_RATIO, 1}, {IDC_PLOT_RATIO, 1}, {IDC_PLOT_TAU, 0}};
    for (const auto& c : cases) {
        const int repaints = view->RepaintRequests();
        Button(*view, c.id)->click();
        EXPECT_EQ(view->m_plotMode, c.mode) << c.id;
        EXPECT_EQ(view->RepaintRequests(), repaints + 1) << c.id;
        for (int id : {IDC_PLOT_TAU, IDC_PLOT_RATIO, IDC_PLOT_LOG}) {
            EXPECT_EQ(Button(*view, id)->isChecked(), id == c.id) << id;
        }
    }
    EXPECT_TRUE(prompts.asked.empty());
}

// Neither a list without a selection nor a damaged index may reach the conversion, which
// indexes its head factors and raises ten to the range with it.
TEST_F(FormTest, ListIndexesStayWithinTheirLists) {
    List(*view, IDC_HEAD)->setCurrentIndex(1);
    view->ReadForm();
    List(*view, IDC_HEAD)->setCurrentIndex(-1);
    EXPECT_TRUE(view->ReadForm());
    EXPECT_EQ(view->m_settings.m_head, 1);

    view->m_settings.m_tauRange = 5;
    view->m_settings.m_dRange = -1;
    view->WriteForm();
    EXPECT_EQ(List(*view, IDC_TAU_RANGE)->currentIndex(), 0);
    EXPECT_EQ(List(*view, IDC_D_RANGE)->currentIndex(), 0);
    view->ReadForm();
    EXPECT_EQ(view->m_settings.m_tauRange, 0);
    EXPECT_EQ(view->m_settings.m_dRange, 0);
}

TEST_F(FormTest, KeyboardMoveOfTheTrackbarWaitsForTheNextRead) {
    view->m_settings.m_dThreshold = 2.0;
    Trackbar(*view)->setEnabled(true);
    Trackbar(*view)->triggerAction(QSlider::SliderPageStepAdd);
    EXPECT_EQ(Trackbar(*view)->value(), 20);
    EXPECT_EQ(view->m_reduction, 10);

    view->ReadForm();
    EXPECT_EQ(view->m_reduction, 20);
    EXPECT_EQ(view->m_settings.m_dThreshold, 2.0);
}

// What persists is what was last read or confirmed, not what was typed.
TEST_F(FormTest, SettingsSurviveARestartAsLastRead) {
    Edit(IDC_T0)->setText(QStringLiteral("2.55"));
    List(*view, IDC_HEAD)->setCurrentIndex(2);
    Button(*view, IDC_PLOT_RATIO)->click(); // reads the form
    Edit(IDC_T1)->setText(QStringLiteral("9"));
    view->m_settings.m_comPort = 2;
    view->m_settings.m_dThreshold = 0.35;
    StoreRunSettings(*OpenProfile(), view->m_settings);
    view.reset();

    view = std::make_unique<CVelkView>(doc.get(), g_serialPort, LoadRunSettings(*OpenProfile()));
    view->OnInitialUpdate();
    EXPECT_EQ(view->m_settings.m_t0, 2.5);
    EXPECT_EQ(view->m_settings.m_t1, 0.0);
    EXPECT_EQ(view->m_settings.m_head, 2);
    EXPECT_EQ(view->m_settings.m_comPort, 2);
    EXPECT_EQ(view->m_settings.m_dThreshold, 0.3);
    EXPECT_EQ(Edit(IDC_T0)->text(), QStringLiteral("2.5"));
    EXPECT_EQ(view->m_plotMode, 0);
    EXPECT_TRUE(Button(*view, IDC_PLOT_TAU)->isChecked());
    EXPECT_EQ(Trackbar(*view)->value(), 10);
}

// The operator's hands in the modal Options dialog, once it is open.
void InOptionsDialog(std::function<void(CSetupDlg&)> act) {
    QTimer::singleShot(0, [act] {
        auto* dlg = qobject_cast<CSetupDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        act(*dlg);
    });
}

// The dialog works on copies: only OK hands them back, and nothing else of the form moves.
TEST_F(FormTest, OptionsChangeThePortAndThresholdsOnlyOnOk) {
    view->m_settings.m_dThreshold = 0.05; // as the trackbar at position 1 leaves it
    view->m_settings.m_tauThreshold = 0.05;
    const int repaints = view->RepaintRequests();

    InOptionsDialog([](CSetupDlg& dlg) {
        EXPECT_EQ(dlg.DThresholdEdit()->text(), QStringLiteral("0.05"));
        dlg.PortList()->setCurrentIndex(7);
        dlg.DThresholdEdit()->setText(QStringLiteral("2"));
        dlg.CancelButton()->click();
    });
    view->OnOptions();
    EXPECT_EQ(view->m_settings.m_comPort, 0);
    EXPECT_EQ(view->m_settings.m_dThreshold, 0.05);

    InOptionsDialog([](CSetupDlg& dlg) {
        dlg.PortList()->setCurrentIndex(7);
        dlg.DThresholdEdit()->setText(QStringLiteral("2"));
        dlg.TauThresholdEdit()->setText(QStringLiteral("3"));
        dlg.OkButton()->click();
    });
    view->OnOptions();
    EXPECT_EQ(view->m_settings.m_comPort, 7);
    EXPECT_EQ(view->m_settings.m_dThreshold, 2.0);
    EXPECT_EQ(view->m_settings.m_tauThreshold, 3.0);
    EXPECT_EQ(view->RepaintRequests(), repaints);
    EXPECT_TRUE(prompts.asked.empty());
}

} // namespace
