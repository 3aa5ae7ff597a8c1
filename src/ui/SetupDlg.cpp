// SPDX-License-Identifier: GPL-3.0-or-later
#include "SetupDlg.h"

#include "DataExchange.h"
#include "Instrument.h"
#include "Prompts.h"
#include "RunSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

// The dialog's fixed layout in dialog units, measured in the dialog's own font, as dialog units
// were meant: a quarter of the average letter's width across, an eighth of a line down. With the
// fixed units of the small shell font, a desktop font cut "Reset to default" and the group titles
// short. Never below those fixed units, so the dialog is never drawn smaller than its fixed layout.
class CDialogUnits {
  public:
    explicit CDialogUnits(const QFontMetrics& fm)
        : m_x(std::max(1.5, AverageLetterWidth(fm) / 4.0)),
          m_y(std::max(1.625, fm.height() / 8.0)) {}

    // Edges are rounded, not sizes, so controls that touch in dialog units still touch.
    QRect operator()(int x, int y, int w, int h) const {
        const int left = X(x);
        const int top = Y(y);
        return QRect(left, top, X(x + w) - left, Y(y + h) - top);
    }
    QSize operator()(int w, int h) const { return QSize(X(w), Y(h)); }

  private:
    static int AverageLetterWidth(const QFontMetrics& fm) {
        const int all = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        return (all / 26 + 1) / 2;
    }
    int X(int units) const { return static_cast<int>(std::lround(units * m_x)); }
    int Y(int units) const { return static_cast<int>(std::lround(units * m_y)); }

    double m_x;
    double m_y;
};

} // namespace

CSetupDlg::CSetupDlg(QWidget* parent, std::function<void(QWidget*)> archiveOptions)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Options"));
    setModal(true);
    const CDialogUnits du(fontMetrics());
    m_baseSize = du(190, 178);
    m_extraHeight = du(190, 196).height() - m_baseSize.height();
    setFixedSize(m_baseSize);

    // Created in tab order: OK, Cancel, port list, D, Tau, "Reset to default", the units.
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setGeometry(du(126, 12, 50, 14));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setGeometry(du(126, 30, 50, 14));
    m_portList = new QComboBox(this);
    m_portList->setObjectName(QStringLiteral("comPort"));
    m_portList->setGeometry(du(18, 24, 84, 14));
    for (int port = 1; port <= kComPortCount; ++port) {
        m_portList->addItem(QStringLiteral("COM%1").arg(port));
    }
    m_dEdit = new QLineEdit(this);
    m_dEdit->setObjectName(QStringLiteral("dThreshold"));
    m_dEdit->setGeometry(du(42, 66, 44, 14));
    m_tauEdit = new QLineEdit(this);
    m_tauEdit->setObjectName(QStringLiteral("tauThreshold"));
    m_tauEdit->setGeometry(du(42, 84, 44, 14));

    auto* portBox = new QGroupBox(QStringLiteral("Communication port"), this);
    portBox->setGeometry(du(6, 6, 108, 42));
    auto* thresholdBox = new QGroupBox(QStringLiteral("Detection thresholds"), this);
    thresholdBox->setGeometry(du(6, 48, 108, 84));
    auto* unitBox = new QGroupBox(QStringLiteral("Units shown"), this);
    unitBox->setGeometry(du(6, 136, 178, 36));

    // Behind the controls they frame, or they would take their clicks.
    portBox->lower();
    thresholdBox->lower();
    unitBox->lower();

    auto label = [this, &du](const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, this);
        l->setGeometry(du(x, y, w, 8));
    };
    label(QStringLiteral("D"), 12, 68, 8);
    label(QStringLiteral("Tau"), 12, 86, 16);
    label(QStringLiteral("%"), 96, 68, 8);
    label(QStringLiteral("%"), 96, 86, 8);
    label(QStringLiteral("η"), 12, 153, 10);
    label(QStringLiteral("τ"), 90, 153, 10);

    m_reset = new QPushButton(QStringLiteral("Reset to default"), this);
    m_reset->setObjectName(QStringLiteral("resetToDefault"));
    m_reset->setGeometry(du(24, 108, 66, 14));
    m_reset->setAutoDefault(false);

    // The units are a view: the files and the archive keep SI whatever is chosen here.
    m_viscosityList = new QComboBox(this);
    m_viscosityList->setObjectName(QStringLiteral("viscosityUnit"));
    m_viscosityList->setGeometry(du(24, 150, 62, 14));
    for (ViscosityUnit unit : kViscosityUnits) {
        m_viscosityList->addItem(QString::fromUtf8(UnitName(unit)));
    }
    m_viscosityList->setToolTip(QStringLiteral("The unit of viscosities η on the plot, in the "
                                               "analysis, the report and exports"));
    m_stressList = new QComboBox(this);
    m_stressList->setObjectName(QStringLiteral("stressUnit"));
    m_stressList->setGeometry(du(102, 150, 76, 14));
    for (StressUnit unit : kStressUnits) {
        m_stressList->addItem(QString::fromUtf8(UnitName(unit)));
    }
    m_stressList->setToolTip(QStringLiteral("The unit of shear stresses τ on the plot, in the "
                                            "analysis, the report and exports"));

    if (archiveOptions) {
        // Last in the tab order, apart from the controls the dialog has always had.
        m_archive = new QPushButton(QStringLiteral("&Archive..."), this);
        m_archive->setObjectName(QStringLiteral("archive"));
        m_archive->setGeometry(du(126, 118, 50, 14));
        m_archive->setAutoDefault(false);
        m_archive->setToolTip(
            QStringLiteral("Where runs are kept: this computer, or a lab server"));
        connect(m_archive, &QPushButton::clicked, this,
                [this, archiveOptions] { archiveOptions(this); });
    }

    m_askForSampleRect = du(8, 178, 176, 12);

    connect(m_ok, &QPushButton::clicked, this, &CSetupDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CSetupDlg::OnCancel);
    connect(m_reset, &QPushButton::clicked, this, &CSetupDlg::OnResetToDefault);
}

int CSetupDlg::DoModal() {
    WriteForm();
    m_ok->setFocus(Qt::OtherFocusReason);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSetupDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_ok->setFocus(Qt::OtherFocusReason);
}

bool CSetupDlg::Exchange(bool read) {
    CDataExchange dx(this, read);
    dx.ListIndex(m_portList, m_comPort);
    dx.Number(m_dEdit, m_dThreshold, kDialogThresholdRange.low, kDialogThresholdRange.high);
    dx.Number(m_tauEdit, m_tauThreshold, kDialogThresholdRange.low, kDialogThresholdRange.high);
    if (dx.Failed()) {
        return false;
    }
    if (read) {
        m_units.viscosity = kViscosityUnits[std::clamp(m_viscosityList->currentIndex(), 0, 2)];
        m_units.stress = kStressUnits[std::clamp(m_stressList->currentIndex(), 0, 2)];
    } else {
        const auto index = [](const auto& list, auto unit) {
            return static_cast<int>(std::find(std::begin(list), std::end(list), unit) -
                                    std::begin(list));
        };
        m_viscosityList->setCurrentIndex(index(kViscosityUnits, m_units.viscosity));
        m_stressList->setCurrentIndex(index(kStressUnits, m_units.stress));
    }
    if (!m_askForSample) {
        return !dx.Failed();
    }
    if (read) {
        m_askForSample = m_askForSampleCheck->isChecked();
    } else {
        // Below the rest, only where there is a Sample to ask for (the archive is on).
        if (m_askForSampleCheck == nullptr) {
            m_askForSampleCheck =
                new QCheckBox(QStringLiteral("As&k for a sample name at Start"), this);
            m_askForSampleCheck->setObjectName(QStringLiteral("askForSample"));
            m_askForSampleCheck->setToolTip(
                QStringLiteral("Start with an empty Sample field asks which sample the run is of"));
            m_askForSampleCheck->setGeometry(m_askForSampleRect);
            m_askForSampleCheck->show();
            setFixedSize(m_baseSize.width(), m_baseSize.height() + m_extraHeight);
        }
        m_askForSampleCheck->setChecked(*m_askForSample);
    }
    return true;
}

bool CSetupDlg::ReadForm() {
    return Exchange(true);
}

void CSetupDlg::WriteForm() {
    Exchange(false);
}

void CSetupDlg::OnOK() {
    if (ReadForm()) {
        accept();
    }
}

void CSetupDlg::OnCancel() {
    reject();
}

void CSetupDlg::OnResetToDefault() {
    m_dThreshold = 1.0;
    m_tauThreshold = 1.0;
    // All three members go back into the controls: a port picked since the last successful
    // read is dropped, as the operator asked for the defaults of this dialog.
    WriteForm();
}
