// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ArchiveRecords.h"

#include <QDialog>

class CArchiveStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

// Sign...: the signer's name and password, typed at the moment of signing, and what the
// signature means. Accept signs; a wrong password, a role that may not give that meaning or a
// run that cannot be signed is told and the dialog stays open.
class CSignDlg : public QDialog {
    Q_OBJECT
  public:
    CSignDlg(CArchiveStore& store, qint64 runId, QWidget* parent = nullptr);

    QLineEdit* UserEdit() const { return m_user; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QComboBox* MeaningCombo() const { return m_meaning; }
    // Signs with what the fields hold; true when signed.
    bool Sign();

  private:
    CArchiveStore& m_store;
    qint64 m_runId;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QComboBox* m_meaning = nullptr;
};

// The audit trail of one run (or the whole archive's), oldest first, under the run's
// signatures and whether each still stands.
class CAuditDlg : public QDialog {
    Q_OBJECT
  public:
    CAuditDlg(CArchiveStore& store, std::optional<qint64> runId, QWidget* parent = nullptr);

    QTableWidget* Table() const { return m_table; }
    QLabel* SignaturesLabel() const { return m_signatures; }

  private:
    QTableWidget* m_table = nullptr;
    QLabel* m_signatures = nullptr;
};
