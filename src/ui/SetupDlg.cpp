#include "SetupDlg.h"

#include "DataExchange.h"
#include "DialogUnits.h"
#include "Prompts.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr double kMinThreshold = 0.1;
constexpr double kMaxThreshold = 10.0;

} // namespace

CSetupDlg::CSetupDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Setup"));
    setModal(true);
    setFixedSize(DialogUnitsToPixels(190, 138));

    // Created in tab order: OK, Cancel, port list, D, Tau, "Reset to default".
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setGeometry(DialogUnitsToPixels(126, 12, 50, 14));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setGeometry(DialogUnitsToPixels(126, 30, 50, 14));
    m_portList = new QComboBox(this);
    m_portList->setObjectName(QStringLiteral("comPort"));
    m_portList->setGeometry(DialogUnitsToPixels(18, 24, 84, 14));
    for (int port = 1; port <= 8; ++port) {
        m_portList->addItem(QStringLiteral("COM%1").arg(port));
    }
    m_dEdit = new QLineEdit(this);
    m_dEdit->setObjectName(QStringLiteral("dThreshold"));
    m_dEdit->setGeometry(DialogUnitsToPixels(42, 66, 44, 14));
    m_tauEdit = new QLineEdit(this);
    m_tauEdit->setObjectName(QStringLiteral("tauThreshold"));
    m_tauEdit->setGeometry(DialogUnitsToPixels(42, 84, 44, 14));

    auto* portBox = new QGroupBox(QStringLiteral("Communication port"), this);
    portBox->setGeometry(DialogUnitsToPixels(6, 6, 108, 42));
    auto* thresholdBox = new QGroupBox(QStringLiteral("Detection thresholds"), this);
    thresholdBox->setGeometry(DialogUnitsToPixels(6, 48, 108, 84));
    // Behind the controls they frame, or they would take their clicks.
    portBox->lower();
    thresholdBox->lower();

    auto label = [this](const QString& text, int x, int y, int w) {
        auto* l = new QLabel(text, this);
        l->setGeometry(DialogUnitsToPixels(x, y, w, 8));
    };
    label(QStringLiteral("D"), 12, 68, 8);
    label(QStringLiteral("Tau"), 12, 86, 16);
    label(QStringLiteral("%"), 96, 68, 8);
    label(QStringLiteral("%"), 96, 86, 8);

    m_reset = new QPushButton(QStringLiteral("Reset to default"), this);
    m_reset->setObjectName(QStringLiteral("resetToDefault"));
    m_reset->setGeometry(DialogUnitsToPixels(24, 108, 66, 14));
    m_reset->setAutoDefault(false);

    connect(m_ok, &QPushButton::clicked, this, &CSetupDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &CSetupDlg::OnCancel);
    connect(m_reset, &QPushButton::clicked, this, &CSetupDlg::OnResetToDefault);
}

int CSetupDlg::DoModal() {
    UpdateData(false);
    m_ok->setFocus(Qt::OtherFocusReason);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSetupDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_ok->setFocus(Qt::OtherFocusReason);
}

bool CSetupDlg::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    dx.ListIndex(m_portList, m_comPort);
    dx.Number(m_dEdit, m_dThreshold, kMinThreshold, kMaxThreshold);
    dx.Number(m_tauEdit, m_tauThreshold, kMinThreshold, kMaxThreshold);
    return !dx.Failed();
}

void CSetupDlg::OnOK() {
    if (UpdateData(true)) {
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
    UpdateData(false);
}
