// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Run archive": where runs are kept. Always on this computer; with a PostgreSQL server's libpq
// connection string, on the lab server too. The caller sets m_serverConninfo before DoModal and
// takes it back after IDOK: empty for this computer only, else the string without a password.
class CArchiveOptionsDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CArchiveOptionsDlg(QWidget* parent = nullptr);

    QString m_serverConninfo;

    int DoModal();
    // The members into the controls, and back with the checks; false (with the message shown and
    // the focus on the field) when the connection string cannot be used.
    void WriteForm();
    bool ReadForm();

    QRadioButton* LocalButton() const { return m_local; }
    QRadioButton* ServerButton() const { return m_server; }
    QLineEdit* ConninfoEdit() const { return m_conninfo; }
    QPushButton* OkButton() const { return m_ok; }

  public slots:
    void OnOK();

  private:
    QRadioButton* m_local;
    QRadioButton* m_server;
    QLineEdit* m_conninfo;
    QPushButton* m_ok;
};
