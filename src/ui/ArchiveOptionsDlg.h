// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Run archive": where runs are kept. Always on this computer; with a PostgreSQL server's libpq
// connection string, on the lab server too. The caller sets m_serverConninfo before DoModal and
// takes it back after IDOK: empty for this computer only, else the string without a password.
// Below, the automatic export at every run's end: the folder (empty: none), the formats and the
// file-name pattern, taken back the same way.
class CArchiveOptionsDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CArchiveOptionsDlg(QWidget* parent = nullptr);

    QString m_serverConninfo;
    QString m_exportFolder;
    bool m_exportJson = false;
    bool m_exportLims = false;
    QString m_exportPattern;

    int DoModal();
    // The members into the controls, and back with the checks; false (with the message shown and
    // the focus on the field) when the connection string cannot be used.
    void WriteForm();
    bool ReadForm();

    QRadioButton* LocalButton() const { return m_local; }
    QRadioButton* ServerButton() const { return m_server; }
    QLineEdit* ConninfoEdit() const { return m_conninfo; }
    QPushButton* OkButton() const { return m_ok; }
    QLineEdit* ExportFolderEdit() const { return m_exportFolderEdit; }
    QCheckBox* ExportJsonCheck() const { return m_exportJsonCheck; }
    QCheckBox* ExportLimsCheck() const { return m_exportLimsCheck; }
    QLineEdit* ExportPatternEdit() const { return m_exportPatternEdit; }

  public slots:
    void OnOK();

  private:
    QRadioButton* m_local;
    QRadioButton* m_server;
    QLineEdit* m_conninfo;
    QLineEdit* m_exportFolderEdit;
    QCheckBox* m_exportJsonCheck;
    QCheckBox* m_exportLimsCheck;
    QLineEdit* m_exportPatternEdit;
    QPushButton* m_ok;
};
