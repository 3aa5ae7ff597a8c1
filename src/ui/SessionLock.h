// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveRecords.h"

#include <QDialog>
#include <QObject>

#include <functional>

class CArchiveStore;
class QLabel;
class QLineEdit;

// Signing in to Velk with a Velk account: at start, where the archive keeps accounts, and to
// unlock the window after it locked itself. A wrong password counts towards the lock-out and is
// on the audit trail. Accepted, the account is the session's (SessionAccount).
class CSignInDlg : public QDialog {
    Q_OBJECT
  public:
    enum class Purpose { Start, Unlock };
    CSignInDlg(CArchiveStore& store, Purpose purpose, QWidget* parent = nullptr);

    QLineEdit* UserEdit() const { return m_user; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QLabel* ProblemLabel() const { return m_problem; }
    // Checks what the fields hold; true, with the session's account set, when it is right.
    bool SignIn();

  protected:
    void reject() override;

  private:
    CArchiveStore& m_store;
    Purpose m_purpose;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_problem = nullptr;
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
