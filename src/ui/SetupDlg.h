// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Units.h"

#include <QDialog>
#include <QRect>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// "Options": the COM port, the two detection thresholds and the units values are shown in. The form
// copies its values into the public members before DoModal and takes them back only after IDOK.
class CSetupDlg : public QDialog {
    Q_OBJECT
  public:
    // archiveOptions, when given, adds "Archive..." below Cancel, which calls it with the dialog
    // as parent: the run archive's own dialog, which keeps its choice itself.
    explicit CSetupDlg(QWidget* parent = nullptr,
                       std::function<void(QWidget*)> archiveOptions = {});

    int m_comPort = 0;           // 0 "COM1" .. 7 "COM8"; -1 when no item is selected
    double m_dThreshold = 0.0;   // percent
    double m_tauThreshold = 0.0; // percent
    // Whether Start asks for a sample name left empty; the choice shows only when set.
    std::optional<bool> m_askForSample;
    UnitChoice m_units;

    // Shows the members, runs the dialog; IDOK after a successful OK, IDCANCEL otherwise.
    int DoModal();

    // Members into the controls (false), or controls into the members with the checks (true).
    // Reading stops at the first field that fails; its message has then been shown, and it
    // has the focus with its text selected.
    // Reads the fields into the members with their checks; false on a failed field.
    bool ReadForm();
    void WriteForm();

    QComboBox* PortList() const { return m_portList; }
    QLineEdit* DThresholdEdit() const { return m_dEdit; }
    QLineEdit* TauThresholdEdit() const { return m_tauEdit; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* ResetButton() const { return m_reset; }
    QPushButton* ArchiveButton() const { return m_archive; } // nullptr without one
    QCheckBox* AskForSampleCheck() const { return m_askForSampleCheck; }
    QComboBox* ViscosityUnitList() const { return m_viscosityList; }
    QComboBox* StressUnitList() const { return m_stressList; }

  public slots:
    void OnOK();
    void OnCancel();
    void OnResetToDefault();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool Exchange(bool read);
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QComboBox* m_portList;
    QLineEdit* m_dEdit;
    QLineEdit* m_tauEdit;
    QPushButton* m_reset;
    QPushButton* m_archive = nullptr;
    QCheckBox* m_askForSampleCheck = nullptr;
    QComboBox* m_viscosityList = nullptr;
    QComboBox* m_stressList = nullptr;
    QSize m_baseSize;
    QRect m_askForSampleRect;
    int m_extraHeight = 0;
};
