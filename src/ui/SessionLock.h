// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveRecords.h"

#include <QDateTime>
#include <QDialog>
#include <QObject>

#include <functional>
#include <optional>

class CArchiveStore;
class QLabel;
class QLineEdit;

// Signing in to Velk with a Velk account: at start, where the archive keeps accounts, and to
// unlock the window after it locked itself. A wrong password counts towards the lock-out and is
// on the audit trail. A password older than an admin allows must be replaced here before the
// sign-in goes on: the dialog then asks for a new one, twice. Accepted, the account is the
// session's (SessionAccount).
class CSignInDlg : public QDialog {
    Q_OBJECT
  public:
    enum class Purpose { Start, Unlock };
    CSignInDlg(CArchiveStore& store, Purpose purpose, QWidget* parent = nullptr);

    QLineEdit* UserEdit() const { return m_user; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QLabel* ProblemLabel() const { return m_problem; }
    // Shown only once the password has expired.
    QLineEdit* NewPasswordEdit() const { return m_newPassword; }
    QLineEdit* RepeatPasswordEdit() const { return m_repeatPassword; }
    // Checks what the fields hold; true, with the session's account set, when it is right (and,
    // for an expired password, once the new one is set).
    bool SignIn();
    // The time passwords are aged against (a seam for tests).
    void SetClock(std::function<QDateTime()> nowUtc) { m_nowUtc = std::move(nowUtc); }

  protected:
    void reject() override;

  private:
    CArchiveStore& m_store;
    Purpose m_purpose;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    class QFormLayout* m_form = nullptr;
    QLineEdit* m_newPassword = nullptr;
    QLineEdit* m_repeatPassword = nullptr;
    QLabel* m_problem = nullptr;
    std::function<QDateTime()> m_nowUtc = [] { return QDateTime::currentDateTimeUtc(); };
    // The account whose expired password is being replaced; the old one was checked.
    std::optional<Account> m_expired;

    bool RenewPassword();
};

// Locks the window after the idle time an admin set: no key, mouse or wheel input for that
// long. A run goes on while the window is locked; the lock only keeps the next person from
// acting in the signed-in user's name.
class CIdleLock : public QObject {
    Q_OBJECT
  public:
    // minutes 0: never. now gives milliseconds on a monotonic clock (a seam for tests).
    CIdleLock(int minutes, std::function<qint64()> now, QObject* parent = nullptr);
    // Looks at the time since the last input; emits lockDue once per idle spell.
    void Check();
    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    void lockDue();

  private:
    qint64 m_limitMs;
    std::function<qint64()> m_now;
    qint64 m_lastInput;
    bool m_due = false;
};
