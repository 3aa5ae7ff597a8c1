// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArchiveOptionsDlg.h"

#include "Prompts.h"
#include "Settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

CArchiveOptionsDlg::CArchiveOptionsDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Run archive"));
    setModal(true);
    m_local = new QRadioButton(QStringLiteral("&This computer"));
    m_local->setObjectName(QStringLiteral("archiveLocal"));
    m_server = new QRadioButton(QStringLiteral("This computer and a &PostgreSQL server:"));
    m_server->setObjectName(QStringLiteral("archiveServer"));
    auto* group = new QButtonGroup(this);
    group->addButton(m_local);
    group->addButton(m_server);
    m_conninfo = new QLineEdit;
    m_conninfo->setObjectName(QStringLiteral("conninfo"));
    m_conninfo->setPlaceholderText(QStringLiteral("host=lab-db dbname=velk user=ann"));
    m_conninfo->setMinimumWidth(m_conninfo->fontMetrics().averageCharWidth() * 48);
    connect(m_server, &QRadioButton::toggled, m_conninfo, &QWidget::setEnabled);

    // What the operator must know before typing a password into a settings dialog.
    auto* about = new QLabel(QStringLiteral(
        "Runs are always kept on this computer. With a server they are also sent to it, and wait "
        "here while it cannot be reached.\n\n"
        "The connection string is libpq's (keyword=value pairs or a postgresql:// address). "
        "Velk never stores a password: a password typed here is left out. PostgreSQL takes it "
        "from ~/.pgpass, PGPASSWORD or a service file.\n\n"
        "A change applies from the next run."));
    about->setObjectName(QStringLiteral("archiveAbout"));
    about->setWordWrap(true);

    // The files a LIMS or a shared drive takes at every run's end.
    m_exportFolderEdit = new QLineEdit;
    m_exportFolderEdit->setObjectName(QStringLiteral("exportFolder"));
    m_exportFolderEdit->setPlaceholderText(QStringLiteral("none: no automatic export"));
    m_exportJsonCheck = new QCheckBox(QStringLiteral("Run document (&JSON)"));
    m_exportJsonCheck->setObjectName(QStringLiteral("exportJson"));
    m_exportLimsCheck = new QCheckBox(QStringLiteral("&LIMS table (CSV)"));
    m_exportLimsCheck->setObjectName(QStringLiteral("exportLims"));
    m_exportPatternEdit = new QLineEdit;
    m_exportPatternEdit->setObjectName(QStringLiteral("exportPattern"));
    m_exportPatternEdit->setPlaceholderText(QStringLiteral("{sample}_{date}_{id}"));
    auto* formats = new QHBoxLayout;
    formats->addWidget(m_exportJsonCheck);
    formats->addWidget(m_exportLimsCheck);
    formats->addStretch();
    auto* exportGroup = new QGroupBox(QStringLiteral("Automatic export at the end of every run"));
    auto* exportForm = new QFormLayout(exportGroup);
    exportForm->addRow(QStringLiteral("&Folder:"), m_exportFolderEdit);
    exportForm->addRow(QStringLiteral("Formats:"), formats);
    exportForm->addRow(QStringLiteral("File &names:"), m_exportPatternEdit);
    auto* exportAbout = new QLabel(QStringLiteral(
        "Names may use {sample}, {operator}, {method}, {uid}, {id}, {date} and {time}. A folder "
        "that cannot be written is reported in the status bar and tried again every minute; the "
        "run is archived all the same."));
    exportAbout->setWordWrap(true);
    exportForm->addRow(exportAbout);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &CArchiveOptionsDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_local);
    layout->addWidget(m_server);
    layout->addWidget(m_conninfo);
    layout->addWidget(about);
    layout->addWidget(exportGroup);
    layout->addWidget(buttons);
}

int CArchiveOptionsDlg::DoModal() {
    WriteForm();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CArchiveOptionsDlg::WriteForm() {
    const bool server = !m_serverConninfo.isEmpty();
    (server ? m_server : m_local)->setChecked(true);
    m_conninfo->setText(m_serverConninfo);
    m_conninfo->setEnabled(server);
    m_exportFolderEdit->setText(m_exportFolder);
    m_exportJsonCheck->setChecked(m_exportJson);
    m_exportLimsCheck->setChecked(m_exportLims);
    m_exportPatternEdit->setText(m_exportPattern);
}

bool CArchiveOptionsDlg::ReadForm() {
    const QString folder = m_exportFolderEdit->text().trimmed();
    if (!folder.isEmpty() && !m_exportJsonCheck->isChecked() && !m_exportLimsCheck->isChecked()) {
        VelkMessageBox(this,
                       QStringLiteral("Choose the formats the automatic export writes, or leave "
                                      "its folder empty."),
                       MsgButtons::Ok, MsgIcon::Exclamation);
        m_exportJsonCheck->setFocus(Qt::OtherFocusReason);
        return false;
    }
    m_exportFolder = folder;
    m_exportJson = m_exportJsonCheck->isChecked();
    m_exportLims = m_exportLimsCheck->isChecked();
    m_exportPattern = m_exportPatternEdit->text().trimmed();
    if (m_local->isChecked()) {
        m_serverConninfo.clear();
        return true;
    }
    const ConninfoCheck check = CheckConninfo(m_conninfo->text());
    QString problem;
    if (!check.error.isEmpty()) {
        problem = QStringLiteral("The connection string cannot be read: ") + check.error;
    } else if (check.conninfo.isEmpty()) {
        problem = QStringLiteral("Enter the server's connection string, for example "
                                 "host=lab-db dbname=velk user=ann.");
    }
    if (!problem.isEmpty()) {
        VelkMessageBox(this, problem, MsgButtons::Ok, MsgIcon::Exclamation);
        m_conninfo->setFocus(Qt::OtherFocusReason);
        m_conninfo->selectAll();
        return false;
    }
    if (check.passwordDropped) {
        VelkMessageBox(this,
                       QStringLiteral("The password was not stored: Velk keeps no passwords. Put "
                                      "it in ~/.pgpass (or PGPASSWORD, or a service file) so that "
                                      "the server accepts the connection."),
                       MsgButtons::Ok, MsgIcon::Information);
    }
    m_serverConninfo = check.conninfo;
    m_conninfo->setText(m_serverConninfo);
    return true;
}

void CArchiveOptionsDlg::OnOK() {
    if (ReadForm()) {
        accept();
    }
}
