// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordsDlgs.h"

#include "ArchiveStore.h"
#include "Prompts.h"
#include "Session.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

CSignDlg::CSignDlg(CArchiveStore& store, qint64 runId, QWidget* parent)
    : QDialog(parent), m_store(store), m_runId(runId) {
    setWindowTitle(tr("Sign run %1").arg(runId));
    auto* layout = new QVBoxLayout(this);
    const std::optional<RunSummary> run = store.FindRun(runId);
    QString about = tr("Run %1").arg(runId);
    if (run) {
        if (!run->info.sample.isEmpty()) {
            about += QStringLiteral(": ") + run->info.sample;
        }
        about += QStringLiteral("\n") +
                 tr("Started %1, %2 readings")
                     .arg(run->info.startedUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
                          QStringLiteral(" UTC"))
                     .arg(run->sampleCount);
        about += QStringLiteral("\n") + tr("Fingerprint (SHA-256): %1").arg(run->fingerprint);
    }
    auto* runLabel = new QLabel(about, this);
    runLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(runLabel);

    auto* form = new QFormLayout;
    m_meaning = new QComboBox(this);
    m_meaning->addItem(tr("Reviewed"), QStringLiteral("reviewed"));
    m_meaning->addItem(tr("Approved"), QStringLiteral("approved"));
    form->addRow(tr("&Meaning:"), m_meaning);
    m_user = new QLineEdit(this);
    if (SessionAccount()) {
        m_user->setText(SessionAccount()->name);
    }
    form->addRow(tr("&User name:"), m_user);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(tr("&Password:"), m_password);
    layout->addLayout(form);
    auto* statement = new QLabel(
        tr("Your signature is bound to this run as it is now. It is recorded with your name, "
           "the time and its meaning, and any later change to the run voids it."),
        this);
    statement->setWordWrap(true);
    layout->addWidget(statement);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("&Sign"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Sign()) {
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
}

bool CSignDlg::Sign() {
    const std::optional<SignMeaning> meaning =
        ParseMeaning(m_meaning->currentData().toString().toStdString());
    QString error;
    const std::string password = m_password->text().toStdString();
    // The password is asked for each signature; it never stays in the field.
    m_password->clear();
    if (!meaning ||
        !SignRunAs(m_store, m_runId, m_user->text().trimmed(), password, *meaning, error)) {
        VelkMessageBox(this, tr("The run was not signed."), MsgButtons::Ok, MsgIcon::Exclamation,
                       error);
        m_password->setFocus();
        return false;
    }
    return true;
}

CAuditDlg::CAuditDlg(CArchiveStore& store, std::optional<qint64> runId, QWidget* parent)
    : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    std::optional<QString> uid;
    QString signatures;
    if (runId) {
        setWindowTitle(tr("Audit trail of run %1").arg(*runId));
        if (const std::optional<RunRecords> records = store.LoadRunRecords(*runId)) {
            uid = records->uid;
            QStringList lines;
            lines << tr("Run %1, uid %2").arg(*runId).arg(records->uid);
            lines << tr("Fingerprint (SHA-256): %1")
                         .arg(records->fingerprint.isEmpty() ? tr("none yet")
                                                             : records->fingerprint);
            if (records->retiredUtc) {
                lines << tr("Retired %1").arg(ReadableUtc(*records->retiredUtc));
            }
            if (records->signatures.empty()) {
                lines << tr("Not signed.");
            }
            for (const Signature& s : records->signatures) {
                lines << SignatureText(s);
            }
            signatures = lines.join('\n');
        } else {
            signatures = store.LastError();
        }
    } else {
        setWindowTitle(tr("Audit trail"));
    }
    m_signatures = new QLabel(signatures, this);
    m_signatures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_signatures->setVisible(runId.has_value());
    layout->addWidget(m_signatures);

    const QStringList headers = {tr("#"),     tr("Time (UTC)"), tr("User"),      tr("Action"),
                                 tr("Field"), tr("Old value"),  tr("New value"), tr("Reason")};
    m_table = new QTableWidget(this);
    m_table->setColumnCount(static_cast<int>(headers.size()));
    m_table->setHorizontalHeaderLabels(headers);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    const std::optional<std::vector<AuditEntry>> rows = store.LoadAudit(uid);
    if (rows) {
        m_table->setRowCount(static_cast<int>(rows->size()));
        int r = 0;
        for (const AuditEntry& e : *rows) {
            const QString cells[] = {QString::number(e.seq),
                                     ReadableUtc(QString::fromStdString(e.timeUtc)),
                                     QString::fromStdString(e.user),
                                     QString::fromStdString(e.action).replace('_', ' '),
                                     QString::fromStdString(e.field),
                                     QString::fromStdString(e.oldValue),
                                     QString::fromStdString(e.newValue),
                                     QString::fromStdString(e.reason)};
            for (int c = 0; c < static_cast<int>(std::size(cells)); ++c) {
                m_table->setItem(r, c, new QTableWidgetItem(cells[c]));
            }
            ++r;
        }
    }
    m_table->resizeColumnsToContents();
    // A hash or a long note would push the reason out of sight (the number and the time always
    // fit); the whole text stays in the
    // cell, and the column can be widened.
    const int widest = fontMetrics().averageCharWidth() * 24;
    for (int c = 2; c < m_table->columnCount(); ++c) {
        m_table->setColumnWidth(c, std::min(m_table->columnWidth(c), widest));
    }
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    const QFontMetrics fm = fontMetrics();
    resize(fm.averageCharWidth() * 150, fm.height() * 24);
}
