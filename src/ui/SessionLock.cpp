// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionLock.h"

#include "ArchiveStore.h"
#include "Session.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CSignInDlg::CSignInDlg(CArchiveStore& store, Purpose purpose, QWidget* parent)
    : QDialog(parent), m_store(store), m_purpose(purpose) {
    setWindowTitle(purpose == Purpose::Start ? tr("Sign in to Velk") : tr("Velk is locked"));
    auto* layout = new QVBoxLayout(this);
    if (purpose == Purpose::Unlock) {
        auto* note = new QLabel(tr("The window locked itself after a while without input. A "
                                   "run goes on while it is locked."),
                                this);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    auto* form = m_form = new QFormLayout;
    m_user = new QLineEdit(this);
    if (SessionAccount()) {
        m_user->setText(SessionAccount()->name);
    }
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_newPassword = new QLineEdit(this);
    m_newPassword->setEchoMode(QLineEdit::Password);
    m_repeatPassword = new QLineEdit(this);
    m_repeatPassword->setEchoMode(QLineEdit::Password);
    form->addRow(tr("&User name:"), m_user);
    form->addRow(tr("&Password:"), m_password);
    form->addRow(tr("&New password:"), m_newPassword);
    form->addRow(tr("&Repeat it:"), m_repeatPassword);
    form->setRowVisible(m_newPassword, false);
    form->setRowVisible(m_repeatPassword, false);
    layout->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    layout->addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(purpose == Purpose::Start ? tr("&Sign in") : tr("&Unlock"),
                       QDialogButtonBox::AcceptRole);
    if (purpose == Purpose::Start) {
        buttons->addButton(tr("&Quit"), QDialogButtonBox::RejectRole);
    }
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (SignIn()) {
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &CSignInDlg::reject);
    (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
}

bool CSignInDlg::SignIn() {
    if (m_expired) {
        return RenewPassword();
    }
    Account account;
    const QString name = m_user->text().trimmed();
    const SignInResult result =
        m_store.SignIn(name, m_password->text().toStdString(), account, m_nowUtc());
    m_password->clear();
    if (result == SignInResult::Expired) {
        m_expired = account;
        m_user->setReadOnly(true);
        m_form->setRowVisible(m_password, false);
        m_form->setRowVisible(m_newPassword, true);
        m_form->setRowVisible(m_repeatPassword, true);
        m_problem->setText(tr("The password of %1 is older than an admin allows. Choose a new "
                              "one and type it twice.")
                               .arg(name));
        m_newPassword->setFocus();
        // Room for the two new rows and the explanation, which the dialog was not laid out for.
        adjustSize();
        return false;
    }
    if (result != SignInResult::Ok) {
        m_problem->setText(result == SignInResult::Failed ? m_store.LastError()
                                                          : SignInMessage(result, name));
        m_password->setFocus();
        return false;
    }
    m_problem->clear();
    SetSessionAccount(account);
    return true;
}

bool CSignInDlg::RenewPassword() {
    const std::string password = m_newPassword->text().toStdString();
    const bool repeated = m_newPassword->text() == m_repeatPassword->text();
    m_newPassword->clear();
    m_repeatPassword->clear();
    m_newPassword->setFocus();
    std::string problem = repeated ? PasswordProblem(m_store.LoadPolicy(), password)
                                   : std::string("The two new passwords differ.");
    if (problem.empty() && PasswordMatches(m_expired->passwordHash, password)) {
        problem = ExpiredPasswordReused();
    }
    if (!problem.empty()) {
        m_problem->setText(QString::fromStdString(problem));
        return false;
    }
    const std::optional<std::string> hash = HashPassword(password);
    if (!hash) {
        m_problem->setText(tr("The password could not be hashed (too little memory)."));
        return false;
    }
    const QDateTime now = m_nowUtc();
    if (!m_store.SetAccountPassword(m_expired->name, *hash, m_expired->name,
                                    QStringLiteral("the password had expired"), now)) {
        m_problem->setText(m_store.LastError());
        return false;
    }
    Account account;
    if (m_store.SignIn(m_expired->name, password, account, now) != SignInResult::Ok) {
        m_problem->setText(m_store.LastError());
        return false;
    }
    m_problem->clear();
    SetSessionAccount(account);
    return true;
}

void CSignInDlg::reject() {
    // Escape does not unlock a locked window.
    if (m_purpose == Purpose::Start) {
        QDialog::reject();
    }
}

CIdleLock::CIdleLock(int minutes, std::function<qint64()> now, QObject* parent)
    : QObject(parent), m_limitMs(static_cast<qint64>(minutes) * 60000), m_now(std::move(now)),
      m_lastInput(m_now()) {}

void CIdleLock::Check() {
    if (m_limitMs <= 0 || m_due || m_now() - m_lastInput < m_limitMs) {
        return;
    }
    m_due = true;
    emit lockDue();
}

bool CIdleLock::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        m_lastInput = m_now();
        m_due = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
